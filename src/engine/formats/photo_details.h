#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

namespace vellumark {

// What a photo knows about itself, carried from the file it was read from to the files it is
// saved to. Both stay as the file had them; the pixels are never converted by the profile.
struct PhotoDetails {
    // The TIFF-structured EXIF block, starting "II*\0" or "MM\0*": without the "Exif\0\0"
    // prefix a JPEG APP1 segment puts before it.
    QByteArray exif;
    // The ICC colour profile, as stored.
    QByteArray icc;
    // The XMP packet (UTF-8 XML), as stored.
    QByteArray xmp;
    // The IPTC-IIM datasets (each starting 0x1C), without a Photoshop resource around them.
    QByteArray iptc;
    // The file the photo was read from and its upright size as read, which a title's
    // placeholders name; empty for a picture made from nothing. Never written into a file.
    QString file;
    QSize sizeAsRead;

    bool isEmpty() const {
        return exif.isEmpty() && icc.isEmpty() && xmp.isEmpty() && iptc.isEmpty();
    }
};

} // namespace vellumark
