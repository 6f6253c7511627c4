#pragma once

#include <QString>

namespace vellumark {

// A file name as messages show it: in double quotes, with control characters written as
// escapes (\n, \t, \x1b, ...), so a name can neither break a line of output nor pass for a
// message of its own.
QString quotedName(const QString& name);

// The same escapes without the quotes, for lines whose form is fixed ("INPUT: message").
QString escapedName(const QString& name);

} // namespace vellumark
