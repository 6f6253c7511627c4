#include "steps/placeholders.h"

#include "error.h"

namespace vellumark::steps {

QString fillPlaceholders(const QString& text, const PlaceholderLookup& lookup, bool strict) {
    QString filled;
    filled.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        if ((c == u'{' || c == u'}') && i + 1 < text.size() && text[i + 1] == c) {
            filled += c;
            i += 2;
            continue;
        }
        if (c == u'{') {
            const qsizetype close = text.indexOf(u'}', i + 1);
            if (close > i) {
                const QStringView name = QStringView(text).mid(i + 1, close - i - 1);
                if (const std::optional<QString> value = lookup(name)) {
                    filled += *value;
                    i = close + 1;
                    continue;
                }
                if (strict) {
                    throw Error(QStringLiteral("Unknown placeholder \"{%1}\" in \"%2\"")
                                    .arg(name.toString(), text));
                }
            }
        }
        filled += c;
        ++i;
    }
    return filled;
}

QString paddedIndex(int index, int count) {
    const int width = int(QString::number(count).size());
    return QStringLiteral("%1").arg(index, width, 10, QLatin1Char('0'));
}

namespace {

std::optional<QString> textPlaceholderValue(QStringView name, const PictureFacts& facts) {
    if (name == u"stem") {
        return facts.stem;
    }
    if (name == u"name") {
        return facts.name;
    }
    if (name == u"index") {
        return paddedIndex(facts.index, facts.count);
    }
    if (name == u"count") {
        return QString::number(facts.count);
    }
    if (name == u"width") {
        return QString::number(facts.width);
    }
    if (name == u"height") {
        return QString::number(facts.height);
    }
    if (name == u"date") {
        return facts.date;
    }
    if (name == u"time") {
        return facts.time;
    }
    return std::nullopt;
}

} // namespace

QString fillTextPlaceholders(const QString& text, const PictureFacts& facts) {
    return fillPlaceholders(
        text, [&](QStringView name) { return textPlaceholderValue(name, facts); }, false);
}

QStringList textPlaceholderNames() {
    return {QStringLiteral("{stem}"),  QStringLiteral("{name}"),  QStringLiteral("{index}"),
            QStringLiteral("{count}"), QStringLiteral("{width}"), QStringLiteral("{height}"),
            QStringLiteral("{date}"),  QStringLiteral("{time}")};
}

void checkTextPlaceholders(const QString& text) {
    const PictureFacts blank;
    try {
        fillPlaceholders(
            text, [&](QStringView name) { return textPlaceholderValue(name, blank); }, true);
    } catch (const Error& error) {
        throw Error(QStringLiteral("%1; the placeholders are %2")
                        .arg(error.message(), textPlaceholderNames().join(u", ")));
    }
}

} // namespace vellumark::steps
