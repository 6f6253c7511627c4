#include "settings/ini_file.h"

#include "error.h"
#include "files/regular_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace vellumark {

namespace {

const QByteArray kNewLine = QByteArrayLiteral("\r\n");

// UTF-8; a line that is not valid UTF-8 was written in an 8-bit code page, read as Latin-1.
QString decode(QByteArrayView bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(bytes);
    if (utf8.hasError()) {
        return QString::fromLatin1(bytes);
    }
    return text;
}

bool isComment(QStringView trimmed) {
    return trimmed.startsWith(u';');
}

// The name inside "[...]", or nothing when the line is no section header.
std::optional<QString> sectionName(const QString& line) {
    const QString trimmed = line.trimmed();
    if (!trimmed.startsWith(u'[')) {
        return std::nullopt;
    }
    const qsizetype close = trimmed.indexOf(u']');
    if (close < 0) {
        return std::nullopt;
    }
    return trimmed.mid(1, close - 1).trimmed();
}

// The key of a "key=value" line, or nothing for any other line.
std::optional<QString> keyName(const QString& line) {
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || isComment(trimmed) || trimmed.startsWith(u'[')) {
        return std::nullopt;
    }
    const qsizetype equals = trimmed.indexOf(u'=');
    if (equals < 0) {
        return std::nullopt;
    }
    return trimmed.left(equals).trimmed();
}

bool sameName(QStringView a, QStringView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

IniFile::IniFile(const QByteArray& bytes) {
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype newline = bytes.indexOf('\n', start);
        if (newline < 0) {
            lines_.push_back({bytes.mid(start), QByteArray()});
            break;
        }
        QByteArray text = bytes.mid(start, newline - start);
        if (text.endsWith('\r')) {
            text.chop(1);
            lines_.push_back({std::move(text), kNewLine});
        } else {
            lines_.push_back({std::move(text), QByteArrayLiteral("\n")});
        }
        start = newline + 1;
    }
}

IniFile IniFile::load(const QString& path) {
    // A device, a pipe or a file far bigger than any settings file reads as no file.
    try {
        return IniFile(
            readSmallRegularFile(path, kSmallFileLimit, QStringLiteral("a settings file")));
    } catch (const Error&) {
        return IniFile();
    }
}

std::optional<IniFile::SectionSpan> IniFile::findSection(QStringView section) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
        const std::optional<QString> name = sectionName(decode(lines_[i].text));
        if (!name || !sameName(*name, section)) {
            continue;
        }
        size_t end = i + 1;
        while (end < lines_.size() && !sectionName(decode(lines_[end].text))) {
            ++end;
        }
        return SectionSpan{i, end};
    }
    return std::nullopt;
}

std::optional<size_t> IniFile::findKey(const SectionSpan& span, QStringView key) const {
    for (size_t i = span.header + 1; i < span.end; ++i) {
        const std::optional<QString> name = keyName(decode(lines_[i].text));
        if (name && sameName(*name, key)) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<QString> IniFile::value(QStringView section, QStringView key) const {
    const std::optional<SectionSpan> span = findSection(section);
    if (!span) {
        return std::nullopt;
    }
    const std::optional<size_t> line = findKey(*span, key);
    if (!line) {
        return std::nullopt;
    }
    const QString text = decode(lines_[*line].text);
    return text.mid(text.indexOf(u'=') + 1).trimmed();
}

void IniFile::setValue(QStringView section, QStringView key, const QString& value) {
    QString flat = value;
    flat.replace(u'\r', u' ').replace(u'\n', u' ');
    const QByteArray keyLine = (key.toString() + u'=' + flat).toUtf8();

    const std::optional<SectionSpan> span = findSection(section);
    if (span) {
        if (const std::optional<size_t> line = findKey(*span, key)) {
            lines_[*line].text = keyLine;
            return;
        }
    }
    // A new line goes after the last line that has content, so that blank lines between
    // sections stay between them.
    size_t at = lines_.size();
    if (span) {
        at = span->header + 1;
        for (size_t i = span->header + 1; i < span->end; ++i) {
            if (!decode(lines_[i].text).trimmed().isEmpty()) {
                at = i + 1;
            }
        }
    }
    if (at > 0 && lines_[at - 1].ending.isEmpty()) {
        lines_[at - 1].ending = kNewLine;
    }
    if (span) {
        lines_.insert(lines_.begin() + qsizetype(at), Line{keyLine, kNewLine});
        return;
    }
    lines_.push_back({(u'[' + section.toString() + u']').toUtf8(), kNewLine});
    lines_.push_back({keyLine, kNewLine});
}

QByteArray IniFile::bytes() const {
    QByteArray out;
    for (const Line& line : lines_) {
        out += line.text;
        out += line.ending;
    }
    return out;
}

bool IniFile::save(const QString& path) const {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    const QByteArray data = bytes();
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace vellumark
