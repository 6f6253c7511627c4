#include "files/quoted_name.h"

namespace vellumark {

QString escapedName(const QString& name) {
    QString shown;
    shown.reserve(name.size());
    for (const QChar c : name) {
        const char16_t code = c.unicode();
        if (code == u'\n') {
            shown += QStringLiteral("\\n");
        } else if (code == u'\r') {
            shown += QStringLiteral("\\r");
        } else if (code == u'\t') {
            shown += QStringLiteral("\\t");
        } else if (code < 0x20 || code == 0x7f || (code >= 0x80 && code < 0xa0) || code == 0x2028 ||
                   code == 0x2029) {
            shown += code < 0x100 ? QStringLiteral("\\x%1").arg(int(code), 2, 16, QChar(u'0'))
                                  : QStringLiteral("\\u%1").arg(int(code), 4, 16, QChar(u'0'));
        } else {
            shown += c;
        }
    }
    return shown;
}

QString quotedName(const QString& name) {
    return u'"' + escapedName(name) + u'"';
}

} // namespace vellumark
