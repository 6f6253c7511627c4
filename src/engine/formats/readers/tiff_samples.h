#pragma once

#include <QImage>
#include <cstdint>
#include <optional>

#include <tiffio.h>

namespace vellumark {

// Decodes, sample by sample, the TIFF pictures libtiff's RGBA reading refuses or gets wrong:
// samples of 12, 32 or any other unusual number of bits, floating-point samples, CIE L*a*b*,
// and JPEG-compressed pictures whose bit count is not the JPEG data's. Returns nothing for
// every other picture. libraryError is where libtiff's first error message lands.
std::optional<QImage> decodeTiffSamples(TIFF* tif, std::uint32_t width, std::uint32_t height,
                                        std::uint64_t fileSize, const char* formatName,
                                        const char* libraryError);

// A CIE L*a*b* colour relative to the D50 white as 8-bit sRGB, red in the lowest byte.
std::uint32_t labToSrgb(double lightness, double a, double b);

} // namespace vellumark
