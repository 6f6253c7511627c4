#pragma once

#include "formats/photo_fields.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>
#include <optional>
#include <vector>

namespace vellumark {
class PictureContainer;
}

namespace vellumark::steps {

// What is known of the picture being labelled, for the placeholders of its title text.
struct PictureFacts {
    QString stem;
    QString name;
    int index = 0; // 1-based place in the sorted inputs
    int count = 0;
    int width = 0; // as loaded
    int height = 0;
    QString date; // YYYY-MM-DD
    QString time; // HH:MM
    // The date and time of {date:FORMAT} and {time:FORMAT}; when invalid, date and time above.
    QDateTime when;
    PhotoFields photo; // EXIF, IPTC and XMP
};

// The facts of a working picture: the file it was read from (none for a picture made from
// nothing), its size as read, the date of taking, the fields of its photo details. A window
// holds one picture: index and count 1.
PictureFacts factsOfPicture(const PictureContainer& picture, int index = 1, int count = 1);

// The value of one placeholder's name, or nullopt when it names none.
using PlaceholderLookup = std::function<std::optional<QString>(QStringView name)>;

// One "{...}" of a text: its name (with ":FORMAT" for the date and time) and, after "|",
// the text that stands in for an empty value.
struct PlaceholderUse {
    QString name;
    std::optional<QString> fallback;
};

// The placeholders of a text, in order; "{{" and "}}" are braces, a "{" never closed is
// text.
std::vector<PlaceholderUse> placeholdersIn(const QString& text);

// A text's lines as a memo displays them, joined again wherever a line ends inside a
// placeholder, so that a placeholder and the value it becomes stay on one line.
QStringList keepPlaceholdersWhole(const QStringList& displayedLines);

// Replaces each "{name}" the lookup knows; "{{" and "}}" are braces; "{name|TEXT}" gives
// TEXT where the value is empty. A name it does not know stays as typed, unless strict,
// when it throws Error naming it.
QString fillPlaceholders(const QString& text, const PlaceholderLookup& lookup, bool strict);

// The index as the placeholders write it: zero-padded to the width of the count.
QString paddedIndex(int index, int count);

// Every placeholder of a title text: {stem}, {name}, {index}, {count}, {width}, {height},
// {date}, {time}, {date:FORMAT}, {time:FORMAT}, and the photo's {camera}, {lens},
// {exposure}, {aperture}, {iso}, {focal}, {caption}, {title}, {artist}, {copyright}, {gps}.
// A name it does not know stays as typed.
QString fillTextPlaceholders(const QString& text, const PictureFacts& facts);

// The names a title text's placeholders may use, in braces, for messages.
QStringList textPlaceholderNames();

// The one check of a title text, before anything is stamped or written (in a folder run,
// once before the first picture): throws Error naming the first placeholder that is not one
// of fillTextPlaceholders', and the names there are.
void checkTextPlaceholders(const QString& text);

// The date and time the photo was taken, from its EXIF block (DateTimeOriginal), else the
// file's modification time. exifBlock is the TIFF-structured block a reader kept; when it is
// empty the file itself is searched (a JPEG's APP1 segment).
struct TakenAt {
    QString date;   // YYYY-MM-DD
    QString time;   // HH:MM
    QDateTime when; // invalid when neither is known
};
TakenAt dateOfTaking(const QString& path, const QByteArray& exifBlock);

} // namespace vellumark::steps
