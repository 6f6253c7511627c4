#pragma once

#include "formats/photo_details.h"

#include <QString>
#include <QStringList>

// Making a photo's details ready for the file a save writes.
namespace vellumark {

// What a save keeps of the photo's details; the colour profile is kept either way.
struct DetailsToKeep {
    bool details = true;  // "Keep photo details": EXIF, XMP and IPTC
    bool location = true; // "Keep location": the GPS fields of EXIF and XMP
};

// The bytes a file format has for each detail; 0 where it has no place for it.
struct DetailsRoom {
    qsizetype exif = 0;
    qsizetype xmp = 0;
    qsizetype iptc = 0;
};

// The most an EXIF block is given in any format: what a JPEG APP1 segment holds after
// "Exif\0\0", the limit the EXIF standard sets and other programs assume.
constexpr qsizetype kExifRoom = 65533 - 6;
// Room enough for any detail a photo has.
constexpr qsizetype kAmpleRoom = qsizetype(1) << 30;
constexpr DetailsRoom kAmpleDetailsRoom{kExifRoom, kAmpleRoom, kAmpleRoom};

// What the file format of an extension (with its dot, lower case) holds.
DetailsRoom detailsRoomFor(const QString& extension);

// The details a save writes for a picture of width x height into a file with the given room.
// - EXIF: orientation 1, no thumbnail, the saved size in its pixel dimensions.
// - XMP: the saved size and orientation 1 where it gives them, no thumbnails. Where the
//   format has no place for IPTC, the IPTC fields go into the XMP where it lacks them.
// - Without keep.location, the GPS fields of both are left out.
// - What does not fit is trimmed, the least needed first: the EXIF maker note, then its
//   comments, then its largest tags; dates, camera and orientation always stay.
// - A detail that cannot be read is left out; nothing but the profile without
//   keep.details.
// Each part left out is named in leftOut, as the user reads it.
PhotoDetails prepareDetailsForSave(const PhotoDetails& details, int width, int height,
                                   DetailsToKeep keep = {},
                                   const DetailsRoom& room = kAmpleDetailsRoom,
                                   QStringList* leftOut = nullptr);

} // namespace vellumark
