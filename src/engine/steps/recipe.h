#pragma once

#include "steps/steps.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace vellumark::steps {

// A recipe file: UTF-8, one step a line written as on the command line. Words split at
// spaces; "..." or '...' keep spaces; a line starting with # is a comment; blank lines are
// skipped. A text's "\n" stays as typed, for the text step to make a line break of.

// One line's words. Throws Error for a quote left open.
QStringList splitRecipeLine(const QString& line);

// Words written so that splitRecipeLine gives them back.
QString joinRecipeWords(const QStringList& words);

// The steps of a recipe's text; errors say "FILE:LINE: message" with the name given.
std::vector<PlannedStep> parseRecipe(const QString& text, const QString& fileName);

// The same, read from a file; an unreadable file is an Error naming it.
std::vector<PlannedStep> readRecipeFile(const QString& path);

} // namespace vellumark::steps
