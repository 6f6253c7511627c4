#pragma once

#include <QString>

namespace vellumark {

// The file name of the user's guide that "Readme" opens.
inline constexpr char kReadmeDocumentName[] = "VellumarkReadme.rtf";

// Where the user's guide is: beside the executable first (the build tree, a self-contained
// install), else in the installed documentation folder, given relative to the executable's
// folder (or absolute). Empty when neither holds the document.
QString readmeDocumentPlace(const QString& executableFolder, const QString& installedFolder);

} // namespace vellumark
