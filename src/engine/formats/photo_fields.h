#pragma once

#include "formats/photo_details.h"

#include <QDateTime>
#include <QString>
#include <optional>

// What a photo's EXIF, IPTC and XMP blocks say, read in one place: the title's placeholders
// and the date of taking take their values from here.
namespace vellumark {

struct PhotoFields {
    QString make;  // EXIF Make
    QString model; // EXIF Model
    QString lens;  // EXIF LensModel
    std::optional<double> exposureSeconds;
    std::optional<double> fNumber;
    std::optional<long> iso;
    std::optional<double> focalMillimetres;
    QString caption;   // IPTC Caption-Abstract, else XMP dc:description, else EXIF ImageDescription
    QString title;     // XMP dc:title, else IPTC Object Name
    QString artist;    // EXIF Artist, else XMP dc:creator
    QString copyright; // EXIF Copyright, else XMP dc:rights
    std::optional<double> latitude;  // degrees, north positive
    std::optional<double> longitude; // degrees, east positive
    QDateTime taken;                 // EXIF DateTimeOriginal; invalid when missing
};

// The fields of the blocks the reader kept. A damaged or missing block gives empty fields,
// never an error.
PhotoFields readPhotoFields(const PhotoDetails& details);

} // namespace vellumark
