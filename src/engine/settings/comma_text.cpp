#include "settings/comma_text.h"

#include <QRegularExpression>

namespace vellumark {

namespace {

bool isBlank(QChar c) {
    return c.unicode() <= 32;
}

// Spaces and control characters are skipped between items; a NUL ends the text.
bool isSkipped(QChar c) {
    return c.unicode() >= 1 && c.unicode() <= 32;
}

bool needsQuotes(const QString& line) {
    for (const QChar c : line) {
        if (isBlank(c) || c == u'"' || c == u',') {
            return true;
        }
    }
    return false;
}

} // namespace

QString toCommaText(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && isBlank(text[first])) {
        ++first;
    }
    while (last > first && isBlank(text[last - 1])) {
        --last;
    }
    QString result;
    if (first < last) {
        static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
        const QStringList lines = text.mid(first, last - first).split(lineBreak);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0) {
                result += u',';
            }
            QString line = lines[i];
            if (needsQuotes(line)) {
                line.replace(u'"', QStringLiteral("\"\""));
                line = u'"' + line + u'"';
            }
            result += line;
        }
    }
    result += u',';
    return result;
}

QStringList fromCommaText(const QString& stored) {
    // A NUL ends the text, as it would end the line it was read from.
    const qsizetype nul = stored.indexOf(QChar(0));
    const QString value = nul < 0 ? stored : stored.left(nul);
    const qsizetype size = value.size();
    QStringList items;
    qsizetype at = 0;
    auto skip = [&] {
        while (at < size && isSkipped(value[at])) {
            ++at;
        }
    };
    skip();
    while (at < size) {
        QString item;
        if (value[at] == u'"') {
            ++at;
            while (at < size) {
                if (value[at] == u'"') {
                    if (at + 1 < size && value[at + 1] == u'"') {
                        item += u'"';
                        at += 2;
                        continue;
                    }
                    ++at;
                    break;
                }
                item += value[at++];
            }
        } else {
            const qsizetype start = at;
            while (at < size && !isBlank(value[at]) && value[at] != u',') {
                ++at;
            }
            item = value.mid(start, at - start);
        }
        items.append(item);
        skip();
        if (at < size && value[at] == u',') {
            if (at == size - 1) {
                items.append(QString());
            }
            ++at;
            skip();
        }
    }
    return items;
}

} // namespace vellumark
