#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>
#include <optional>

namespace vellumark::steps {

// What a folder run knows of each picture, for the placeholders of its title text.
struct PictureFacts {
    QString stem;
    QString name;
    int index = 0; // 1-based place in the sorted inputs
    int count = 0;
    int width = 0; // as loaded
    int height = 0;
    QString date; // YYYY-MM-DD
    QString time; // HH:MM
};

// The value of one placeholder's name, or nullopt when it names none.
using PlaceholderLookup = std::function<std::optional<QString>(QStringView name)>;

// Replaces each "{name}" the lookup knows; "{{" and "}}" are braces. A name it does not know
// stays as typed, unless strict, when it throws Error naming it.
QString fillPlaceholders(const QString& text, const PlaceholderLookup& lookup, bool strict);

// The index as the placeholders write it: zero-padded to the width of the count.
QString paddedIndex(int index, int count);

// {stem}, {name}, {index}, {count}, {width}, {height}, {date}, {time} of a title text.
QString fillTextPlaceholders(const QString& text, const PictureFacts& facts);

// The names a title text's placeholders may use, in braces, for messages.
QStringList textPlaceholderNames();

// Throws Error naming the first placeholder of a title text that names nothing, and the
// names there are: checked once before a run, not once a picture.
void checkTextPlaceholders(const QString& text);

// The date and time the photo was taken, from its EXIF block (DateTimeOriginal), else the
// file's modification time. exifBlock is the TIFF-structured block a reader kept; when it is
// empty the file itself is searched (a JPEG's APP1 segment).
struct TakenAt {
    QString date; // YYYY-MM-DD
    QString time; // HH:MM
};
TakenAt dateOfTaking(const QString& path, const QByteArray& exifBlock);

} // namespace vellumark::steps
