#pragma once

#include "formats/reader.h"

#include <QString>
#include <QStringView>
#include <span>

namespace vellumark {

struct FormatRegistration {
    const char* extension; // lower case, no dot
    const char* description;
    ReadPicture read; // null while the format has no reader
    ReadOpenFile readOpenFile = nullptr;
};

// The 50 registrations in order. A file is read by the last registration of its extension;
// the graphic filter lists them from last to first.
std::span<const FormatRegistration> formatTable();

// The last registration whose extension equals the given one, ignoring case; null if none.
const FormatRegistration* findRegistration(std::span<const FormatRegistration> table,
                                           QStringView extension);

// "All (<patterns>)|<patterns>|<description (*.ext)|*.ext>|..." built from the table.
QString buildGraphicFilter(std::span<const FormatRegistration> table);

// The registration that reads a file of this path; throws Error("Unknown picture file
// extension (.ext)") when none does.
const FormatRegistration& registrationForPath(const QString& path);

// The filter of the real table, built once.
const QString& graphicFilter();

// The loader's extension: the characters after the last dot of the file name (not of a
// folder), without the dot; empty when the name has none.
QString loaderExtension(const QString& path);

// Whether a name is offered to the picture container at all: its extension, dot included
// and lower-cased, occurs anywhere in the lower-cased filter text. A deliberate substring
// test, so partial extensions such as ".jp" pass.
bool passesPictureExtensionTest(const QString& fileName);

} // namespace vellumark
