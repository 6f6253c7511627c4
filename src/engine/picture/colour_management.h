#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <cstdint>
#include <memory>

namespace vellumark {

// A picture's colour profile says what its pixel values mean. Everything here goes through
// Little CMS, relative colorimetric with black point compensation, and keeps one set of
// transforms per profile for the life of the program.
//
// A profile Little CMS cannot read, one not of RGB colours, and one that gives sRGB's own
// values back need no conversion: such pixels are taken as sRGB, as those of a picture
// without a profile always were.

// Whether pixels in this profile differ from sRGB and can be converted.
bool profileNeedsConversion(const QByteArray& icc);

// The bitmap's pixels as sRGB. Without a conversion to make, the bitmap itself; otherwise a
// new bitmap, 32 bits for a 32-bit bitmap without alpha (RGB32) and 24 bits for any other. Large
// bitmaps are converted on several cores; the calling thread's task sees the progress and
// may stop it.
QImage convertedToSrgb(const QImage& bitmap, const QByteArray& icc);
// The same for a 24-bit bitmap, into its own pixels. It runs to the end once begun (a
// stopped one would leave a picture half in each space). False, and the bitmap untouched,
// without a conversion to make.
bool convertToSrgbInPlace(QImage& bitmap, const QByteArray& icc);

// An image with alpha (a logo) from the profile into sRGB, and from sRGB into the profile:
// colours converted unpremultiplied, alpha kept, the image's format kept. Without a
// conversion to make, the image itself.
QImage convertedToSrgbKeepingAlpha(const QImage& image, const QByteArray& icc);
QImage srgbImageInProfile(const QImage& image, const QByteArray& icc);

// The pixel values in the profile's space that show as the sRGB colour: what to draw into a
// picture in that profile so the viewer sees the colour chosen. Alpha is kept; without a
// conversion to make, the colour itself.
QColor srgbColourInProfile(const QColor& colour, const QByteArray& icc);

// Floating-point R, G, B samples in one RGB profile, outside 0 to 1 where that profile's
// gamut ends, into 8-bit samples in another: a decoder's wide output into the picture's own
// space. Alpha, when there, is carried over. Safe to use from several threads at once.
class FloatRgbToProfile {
public:
    // Without two readable RGB profiles, isValid() is false.
    FloatRgbToProfile(const QByteArray& fromIcc, const QByteArray& toIcc, bool withAlpha);
    ~FloatRgbToProfile();
    FloatRgbToProfile(const FloatRgbToProfile&) = delete;
    FloatRgbToProfile& operator=(const FloatRgbToProfile&) = delete;

    bool isValid() const { return transform_ != nullptr; }
    void convert(const float* from, std::uint8_t* to, int pixels) const;

private:
    void* transform_ = nullptr;
};

// A CMYK picture's rows read through its CMYK profile into sRGB.
class CmykToSrgb {
public:
    // Without a readable CMYK profile, isValid() is false.
    CmykToSrgb(const QByteArray& icc, bool inverted);
    ~CmykToSrgb();
    CmykToSrgb(const CmykToSrgb&) = delete;
    CmykToSrgb& operator=(const CmykToSrgb&) = delete;

    bool isValid() const { return transform_ != nullptr; }
    // Four bytes a pixel (C, M, Y, K; 0 no ink, or full ink when inverted) into three
    // (B, G, R).
    void convertRow(const std::uint8_t* cmyk, std::uint8_t* bgr, int width) const;

private:
    void* transform_ = nullptr;
};

} // namespace vellumark
