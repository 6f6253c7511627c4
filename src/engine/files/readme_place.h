#pragma once

#include <QString>

namespace vellumark {

// The file names of the user's guide that "Readme" opens: the document, and its web page
// for desktops without a program for RTF documents.
inline constexpr char kReadmeDocumentName[] = "VellumarkReadme.rtf";
inline constexpr char kReadmePageName[] = "VellumarkReadme.html";

// Where the user's guide is: beside the executable first (the build tree, a self-contained
// install), else in the installed documentation folder, given relative to the executable's
// folder (or absolute). Empty when neither holds the document.
QString readmeDocumentPlace(const QString& executableFolder, const QString& installedFolder,
                            const char* name = kReadmeDocumentName);

} // namespace vellumark
