#pragma once
// Colour profiles for the colour-management tests: Debian's ghostscript profiles, a Display P3
// profile made with Little CMS, and Little CMS's own conversion to compare with.
#include <QByteArray>
#include <QColor>
#include <QImage>

namespace fixtures {

// The profile files of the ghostscript ICC package (libgs-common), or empty when it is
// missing. Adobe RGB (1998) is their "a98.icc".
QByteArray ghostscriptProfile(const char* fileName);
inline QByteArray adobeRgbProfile() {
    return ghostscriptProfile("a98.icc");
}
inline QByteArray srgbProfile() {
    return ghostscriptProfile("srgb.icc");
}
inline QByteArray cmykProfile() {
    return ghostscriptProfile("default_cmyk.icc");
}

// Display P3 as phones write it: the P3 primaries, D65 white, the sRGB curve.
QByteArray displayP3Profile();

// The picture converted to sRGB by Little CMS in double precision, pixel by pixel (relative
// colorimetric, black point compensation); a copy of it for a profile Little CMS refuses or
// one not of RGB colours. 24 bits.
QImage referenceToSrgb(const QImage& picture, const QByteArray& icc);

// One colour the same way; and an sRGB colour into the profile.
QColor referenceToSrgb(const QColor& colour, const QByteArray& icc);
QColor referenceFromSrgb(const QColor& colour, const QByteArray& icc);

// CMYK ink amounts (0 none, 255 full) through a CMYK profile into sRGB, by Little CMS in
// 16 bits without its 8-bit tables; black for a profile it cannot use.
QColor referenceCmykToSrgb(int c, int m, int y, int k, const QByteArray& icc);

// The largest difference of one channel between two colours.
int channelDifference(const QColor& a, const QColor& b);

} // namespace fixtures

// Skips the test when the ghostscript profiles are missing.
#define REQUIRE_PROFILE(bytes)                                                                     \
    do {                                                                                           \
        if ((bytes).isEmpty()) {                                                                   \
            GTEST_SKIP() << "the ghostscript ICC profiles are not installed "                      \
                            "(scripts/setup-deps.sh installs libgs-common)";                       \
        }                                                                                          \
    } while (false)
