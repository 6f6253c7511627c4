#pragma once

#include <QString>
#include <QStringList>

namespace vellumark {

// The title text as the settings file stores it: the memo's lines, trimmed as a whole, each
// line quoted when it holds a space or control character, a double quote or a comma, joined
// with commas, and one more comma at the end. An empty text is stored as ",".
QString toCommaText(const QString& text);

// The items of a stored comma text, read back by the same rules. Because of the final comma
// the stored lines come back followed by one empty item.
QStringList fromCommaText(const QString& stored);

} // namespace vellumark
