/*
 * Decodes TIFF pictures whose sample layouts are kept away from libtiff's RGBA reading, such as
 * floating-point, L*a*b* or 12-bit samples, and JPEG data labelled as 16-bit, into a QImage of
 * four bytes a pixel. decodeTiffSamples drives it: the tags become a Layout, settleLayout refuses
 * or completes it, and planBlocks sizes the strips or tiles within a fixed memory bound. Blocks
 * are then read one horizontal band at a time into a shared buffer, from which each pixel's raw
 * samples are picked out and converted to 8-bit RGB. The order matters, since later steps rely on
 * the limits that settleLayout and planBlocks enforce. Failures leave through failWith, while a
 * layout left to libtiff gives an empty optional.
 */
#include "formats/readers/tiff_samples.h"

#include "formats/reader.h"

#include <QString>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <setjmp.h>

namespace vellumark {

namespace {

// libtiff's RGBA reading bounds its buffers the same way.
constexpr std::uint64_t kMaxBandBytes = std::uint64_t(kMaxPicturePixels) * 4;

using Matrix = std::array<std::array<double, 3>, 3>;

// Plain row-by-column product for column vectors, so in a chain the rightmost matrix acts first.
Matrix multiply(const Matrix& a, const Matrix& b) {
    // The braces zero the matrix, which the += below depends on.
    Matrix out{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            for (int k = 0; k < 3; ++k) {
                out[r][c] += a[r][k] * b[k][c];
            }
        }
    }
    return out;
}

// Inverse by cofactors over the determinant. There is no check for a determinant of zero, so the
// matrix must be invertible; the one caller passes the constant Bradford matrix.
Matrix inverse(const Matrix& m) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Matrix out{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // Taking the two other rows and columns cyclically builds the cofactor's sign in, so
            // no separate alternation is needed. Rows come from c and columns from r, which does
            // the transposing: out[0][1] is (m[2][1] * m[0][2] - m[2][2] * m[0][1]) / det.
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            out[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
        }
    }
    return out;
}

// White points as XYZ with Y = 1: D50, which TIFF's L*a*b* is relative to, and sRGB's D65.
constexpr std::array<double, 3> kD50 = {0.9642, 1.0, 0.8249};
constexpr std::array<double, 3> kD65 = {0.95047, 1.0, 1.08883};

// D50 XYZ straight to linear sRGB: the Bradford adaptation to D65, then the sRGB primaries.
Matrix makeLabMatrix() {
    const Matrix bradford = {
        {{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
    const Matrix toSrgb = {{{3.2404542, -1.5371385, -0.4985314},
                            {-0.9692660, 1.8760108, 0.0415560},
                            {0.0556434, -0.2040259, 1.0572252}}};
    // Off-diagonal entries must stay zero: the adaptation scales each Bradford cone response on
    // its own, by the ratio of the two white points' responses. This makes D50 white land on D65
    // white.
    Matrix scale{};
    for (int i = 0; i < 3; ++i) {
        double source = 0, target = 0;
        for (int k = 0; k < 3; ++k) {
            source += bradford[i][k] * kD50[k];
            target += bradford[i][k] * kD65[k];
        }
        scale[i][i] = target / source;
    }
    // Read from the right: XYZ to cone responses, scale them, back to XYZ, then to linear sRGB.
    // Changing the order would adapt the wrong quantities.
    return multiply(toSrgb, multiply(inverse(bradford), multiply(scale, bradford)));
}

// Applies the sRGB transfer curve and rounds to a byte. Colours outside the sRGB gamut arrive
// below 0 or above 1 and are clipped. For example, 0.5 becomes about 0.735 and so 188.
std::uint8_t encodeSrgb(double linear) {
    // Written as a negated comparison so that NaN also ends up here rather than in the rounding
    // below.
    if (!(linear > 0)) {
        return 0;
    }
    if (linear >= 1) {
        return 255;
    }
    const double v =
        linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return std::uint8_t(std::lround(v * 255));
}

// Inverse of the CIE L*a*b* curve: a cube above delta and a straight line below it. The two pieces
// meet at delta, where both give 216 / 24389. The line yields 0 at t = 4/29, which is what L* = 0
// produces, and goes negative under that.
double labInverse(double t) {
    constexpr double delta = 6.0 / 29.0;
    return t > delta ? t * t * t : 3 * delta * delta * (t - 4.0 / 29.0);
}

// How a sample value becomes a number between 0 and 1, or a signed L*a*b* component.
enum class Kind { Unsigned, Float, Lab, IccLab };

// What the directory says about the samples, plus what settleLayout derives from it. The fields
// from `colours` down hold only their defaults until settleLayout has run. The initial values of
// the others stand when libtiff supplies no value for a tag.
struct Layout {
    // As the directory states it. When jpegItself is set the decoded samples are 8 bits wide
    // instead, so code that touches decoded data must not use this field directly.
    std::uint16_t bits = 1;
    std::uint16_t samples = 1;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t compression = COMPRESSION_NONE;
    int colours = 1; // colour samples a pixel
    int alpha = -1;  // the alpha sample's index, or -1
    bool premultiplied = false;
    bool jpegItself = false; // JPEG data decoded here, to 8-bit samples
};

// Callers put no return after this call and go on as if the checked condition held, so it must not
// come back.
[[noreturn]] void failWith(const char* formatName, const QString& problem) {
    failRead(formatName, problem);
}

// Prefers the text libtiff left behind and uses the fallback when that is null or empty.
QString libraryText(const char* libraryError, const char* fallback) {
    return libraryError && libraryError[0] ? QString::fromLocal8Bit(libraryError)
                                           : QString::fromLatin1(fallback);
}

// One sample of a decoded row. Whole bytes come in the machine's byte order (libtiff swaps
// them); other sizes are packed most significant bit first.
std::uint64_t rawSample(const std::uint8_t* row, unsigned bits, std::size_t index) {
    // The byte-sized cases copy with memcpy because a sample may lie at an address unsuitable for
    // a direct load of its type.
    switch (bits) {
    case 8:
        return row[index];
    case 16: {
        std::uint16_t v;
        std::memcpy(&v, row + 2 * index, 2);
        return v;
    }
    case 24: {
        // Only three of the four bytes are filled, so the zero start supplies the top one.
        std::uint32_t v = 0;
        std::memcpy(&v, row + 3 * index, 3);
        return v; // the machine is little-endian: libtiff's swap made it so
    }
    case 32: {
        std::uint32_t v;
        std::memcpy(&v, row + 4 * index, 4);
        return v;
    }
    case 64: {
        std::uint64_t v;
        std::memcpy(&v, row + 8 * index, 8);
        return v;
    }
    default:
        break;
    }
    // Gathers an odd-sized sample from as many bytes as it spans, counted from the row's first
    // bit. With 12 bits and index 1 it starts at bit 12: the low 4 bits of row[1] come first, then
    // all 8 of row[2], giving (row[1] & 15) << 8 | row[2].
    std::uint64_t bit = std::uint64_t(index) * bits;
    std::uint64_t value = 0;
    for (unsigned left = bits; left > 0;) {
        const unsigned offset = unsigned(bit & 7);
        // Takes no more than what is left of the current byte, so each pass stays within one byte.
        const unsigned take = std::min(left, 8 - offset);
        const unsigned byte = row[bit >> 3];
        value = (value << take) | ((byte >> (8 - offset - take)) & ((1u << take) - 1));
        left -= take;
        bit += take;
    }
    return value;
}

// A sample as a number from 0 to 1; floats are clamped.
double unitSample(const Layout& layout, std::uint64_t raw) {
    // The raw integer carries the bit pattern of the float, which is copied over rather than
    // converted. settleLayout lets only 32 and 64 bits through for floats, so the else branch
    // means a double.
    if (layout.sampleFormat == SAMPLEFORMAT_IEEEFP) {
        double v;
        if (layout.bits == 32) {
            float f;
            const std::uint32_t r32 = std::uint32_t(raw);
            std::memcpy(&f, &r32, 4);
            v = f;
        } else {
            std::memcpy(&v, &raw, 8);
        }
        return v > 0 ? std::min(v, 1.0) : 0.0; // NaN too becomes 0
    }
    // The largest value the width can hold, for example 4095 for 12 bits. A shift by 64 would be
    // undefined, hence the separate case.
    const double max =
        double((layout.bits >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << layout.bits) - 1));
    return double(raw) / max;
}

// Expects a value from 0 to 1; anything outside that range would not fit the byte after rounding.
std::uint8_t toByte(double unit) {
    return std::uint8_t(std::lround(unit * 255));
}

// Rounds an unsigned sample to 8 bits without going through floating point.
std::uint8_t unsignedToByte(std::uint64_t raw, unsigned bits) {
    if (bits == 8) {
        return std::uint8_t(raw);
    }
    // For 64-bit samples the product with 255 below could overflow, so these do go through a
    // double.
    if (bits > 32) {
        return toByte(double(raw) / double(~std::uint64_t(0) >> (64 - bits)));
    }
    const std::uint64_t max = (std::uint64_t(1) << bits) - 1;
    // Adding half of max turns the truncating division into rounding. With 12 bits, 2048 gives
    // (522240 + 2047) / 4095 = 128; with 1 bit, 0 and 1 give 0 and 255. Up to 32 bits the product
    // needs at most 40 bits.
    return std::uint8_t((raw * 255 + max / 2) / max);
}

Layout readLayout(TIFF* tif) {
    Layout layout;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &layout.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &layout.sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &layout.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &layout.compression);
    // Photometric is asked for without a default, so a missing tag is noticed and replaced by a
    // guess from the sample count: three or more mean RGB, fewer mean grey with 0 as black.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &layout.photometric)) {
        layout.photometric = layout.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    }
    return layout;
}

bool isLab(std::uint16_t photometric) {
    return photometric == PHOTOMETRIC_CIELAB || photometric == PHOTOMETRIC_ICCLAB;
}

// Whether libtiff's RGBA reading should be left to do the picture.
bool wantsOwnDecoding(const Layout& layout) {
    if (layout.sampleFormat == SAMPLEFORMAT_IEEEFP) {
        return true;
    }
    // libtiff takes CMYK of 8 bits only.
    if (isLab(layout.photometric) ||
        (layout.photometric == PHOTOMETRIC_SEPARATED && layout.bits != 8)) {
        return true;
    }
    // JPEG data holds 8 or 12 bits a sample, which libtiff decodes; files that say 16 hold
    // 8-bit data. Any other count is left to libtiff to refuse.
    if (layout.compression == COMPRESSION_JPEG) {
        return layout.bits == 16;
    }
    // Unsigned widths in this list go to libtiff. Others, such as 12 or 24 bits, come here, and
    // settleLayout decides whether they can be handled.
    switch (layout.bits) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
        return false;
    default:
        return true;
    }
}

// Checks what this decoder can take and settles which samples are colour and alpha.
void settleLayout(TIFF* tif, Layout& layout, const char* formatName) {
    auto refuse = [&](const QString& problem) { failWith(formatName, problem); };
    if (layout.sampleFormat == SAMPLEFORMAT_IEEEFP) {
        if (layout.bits != 32 && layout.bits != 64) {
            refuse(
                QStringLiteral("%1-bit floating-point samples are not supported").arg(layout.bits));
        }
    } else if (layout.sampleFormat != SAMPLEFORMAT_UINT && !isLab(layout.photometric)) {
        refuse(QStringLiteral("sample format %1 with %2-bit samples is not supported")
                   .arg(layout.sampleFormat)
                   .arg(layout.bits));
    }
    // Widths from 33 to 63 are refused along with 0 and anything over 64.
    if (layout.bits == 0 || layout.bits > 64 || (layout.bits > 32 && layout.bits != 64)) {
        refuse(QStringLiteral("%1-bit samples are not supported").arg(layout.bits));
    }
    switch (layout.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
        layout.colours = 1;
        break;
    case PHOTOMETRIC_RGB:
        layout.colours = 3;
        break;
    case PHOTOMETRIC_SEPARATED: {
        std::uint16_t inkSet = INKSET_CMYK;
        TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
        if (inkSet != INKSET_CMYK) {
            refuse(QStringLiteral("separated pictures of other inks than CMYK are not supported"));
        }
        layout.colours = 4;
        break;
    }
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
        // CIELAB may have 8 or 16 bits, ICCLAB only 8. The conversion in decodeTiffSamples counts
        // on this: it treats every width other than 8 as 16.
        if (layout.bits != 8 && !(layout.bits == 16 && layout.photometric == PHOTOMETRIC_CIELAB)) {
            refuse(QStringLiteral("L*a*b* pictures with %1-bit samples are not supported")
                       .arg(layout.bits));
        }
        if (layout.sampleFormat == SAMPLEFORMAT_IEEEFP) {
            refuse(QStringLiteral("floating-point L*a*b* pictures are not supported"));
        }
        // With fewer than three samples only L* is used and the picture comes out grey.
        layout.colours = layout.samples >= 3 ? 3 : 1;
        break;
    default:
        refuse(QStringLiteral("photometric interpretation %1 with %2-bit samples is not supported")
                   .arg(layout.photometric)
                   .arg(layout.bits));
    }
    if (layout.samples < layout.colours) {
        refuse(
            QStringLiteral("%1 samples a pixel are too few for its colours").arg(layout.samples));
    }
    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) && extraCount > 0 &&
        extraTypes && layout.samples >= extraCount) {
        // Extra samples come last in a pixel, so the first of them sits at samples - extraCount: 4
        // samples with 1 extra put alpha at index 3. If the count would reach into the colours, or
        // the first extra is not an alpha type, the picture is treated as opaque. Later extras are
        // ignored.
        const int first = layout.samples - extraCount;
        if (first >= layout.colours &&
            (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA)) {
            layout.alpha = first;
            layout.premultiplied = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
        }
    }
    // decodeJpegBlock expects every pixel sample to be present in each block, which separate
    // planes would not give. Floats of 16 bits were refused above, so JPEG data decoded here is
    // always converted as integers.
    if (layout.compression == COMPRESSION_JPEG && layout.bits == 16) {
        if (layout.planar != PLANARCONFIG_CONTIG) {
            refuse(QStringLiteral("JPEG-compressed pictures with separate planes of %1-bit "
                                  "samples are not supported")
                       .arg(layout.bits));
        }
        layout.jpegItself = true;
    }
}

// --- JPEG data whose bits per sample the directory gives wrongly ------------------------

struct JpegFailure {
    jpeg_error_mgr manager;
    jmp_buf back;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that its error handler does not return. The message is formatted first, while
// the error details are still in `info`, and then control jumps to the setjmp in decodeJpegBlock.
void onJpegError(j_common_ptr info) {
    auto* failure = reinterpret_cast<JpegFailure*>(info->err);
    info->err->format_message(info, failure->message);
    longjmp(failure->back, 1);
}

// Swallows warnings and trace output. Damage that libjpeg can work around therefore does not make
// a block fail.
void onJpegMessage(j_common_ptr, int) {}

// The most pixel bytes one byte of JPEG data may stand for. Real pictures stay far below:
// a block of 64 pixels of one colour still takes a few bits a component.
constexpr std::uint64_t kMaxJpegExpansion = 2048;

// Decodes one strip or tile of JPEG data, after the shared tables when there are any, into
// `out` (rows of `stridePixels` pixels of `samples` bytes). The JPEG picture must measure
// `width` x `rows` pixels, as the strip or tile. False with `problem` set when it cannot be
// decoded.
bool decodeJpegBlock(const std::vector<std::uint8_t>& tables, const std::vector<std::uint8_t>& data,
                     std::uint32_t width, std::uint32_t rows, std::uint32_t stridePixels,
                     int samples, std::uint8_t* out, QString& problem) {
    // Zeroed so that jpeg_destroy_decompress can also run when jpeg_create_decompress itself
    // reports an error. Each return path below destroys this object first, and a new one has to do
    // the same.
    jpeg_decompress_struct info{};
    JpegFailure failure{};
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = onJpegError;
    failure.manager.emit_message = onJpegMessage;
    std::vector<JSAMPLE> line;
    // Reached a second time, with a nonzero result, when onJpegError jumps back. It must come
    // before the first libjpeg call that can fail, creation included.
    if (setjmp(failure.back)) {
        jpeg_destroy_decompress(&info);
        problem = QString::fromLocal8Bit(failure.message);
        return false;
    }
    jpeg_create_decompress(&info);
    // The shared tables form a JPEG stream without a picture, hence FALSE for not requiring an
    // image. Reading it leaves the tables in `info`, where the strip's own stream, read next,
    // finds them.
    if (!tables.empty()) {
        jpeg_mem_src(&info, tables.data(), static_cast<unsigned long>(tables.size()));
        jpeg_read_header(&info, FALSE);
    }
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        problem = QStringLiteral("a strip holds no JPEG picture");
        return false;
    }
    // An exact match is required, so the size taken from the JPEG header cannot differ from the
    // space the caller set aside.
    if (info.image_width != width || info.image_height != rows) {
        jpeg_destroy_decompress(&info);
        problem = QStringLiteral("JPEG data of %1 x %2 pixels in a strip or tile of %3 x %4")
                      .arg(info.image_width)
                      .arg(info.image_height)
                      .arg(width)
                      .arg(rows);
        return false;
    }
    // Compares the decoded size with the compressed size before any rows are decoded. A block of
    // 256 x 256 pixels with 3 components needs 196608 bytes, so 96 bytes of data are just enough
    // and 95 are refused.
    if (std::uint64_t(width) * rows * std::uint64_t(std::max(info.num_components, 1)) >
        std::uint64_t(data.size()) * kMaxJpegExpansion) {
        jpeg_destroy_decompress(&info);
        problem = QStringLiteral("the file is cut short: %1 bytes of JPEG data cannot hold %2 x "
                                 "%3 pixels")
                      .arg(data.size())
                      .arg(width)
                      .arg(rows);
        return false;
    }
    if (info.data_precision != 8) {
        jpeg_destroy_decompress(&info);
        problem = QStringLiteral("JPEG data of %1 bits a sample is not supported")
                      .arg(info.data_precision);
        return false;
    }
    // An Adobe marker says how the samples are coded, with CMYK stored inverted as in JPEG
    // files of its maker; a JFIF marker means YCbCr. Otherwise the samples are taken as
    // stored: the photometric interpretation says what they are.
    bool inverted = false;
    if (info.saw_Adobe_marker && info.num_components == 4) {
        info.out_color_space = JCS_CMYK;
        inverted = true;
    } else if ((info.saw_Adobe_marker || info.saw_JFIF_marker) && info.num_components == 3) {
        info.out_color_space = JCS_RGB;
    } else {
        // With both spaces unknown libjpeg converts nothing and hands the components through.
        // These settings only count between reading the header and starting decompression.
        info.jpeg_color_space = JCS_UNKNOWN;
        info.out_color_space = JCS_UNKNOWN;
    }
    if (info.num_components != samples) {
        jpeg_destroy_decompress(&info);
        problem = QStringLiteral("the JPEG data holds %1 samples a pixel, not %2")
                      .arg(info.num_components)
                      .arg(samples);
        return false;
    }
    jpeg_start_decompress(&info);
    if (info.output_components != samples || info.output_width == 0) {
        jpeg_destroy_decompress(&info);
        problem = QStringLiteral("the JPEG data does not fit the picture");
        return false;
    }
    line.resize(std::size_t(info.output_width) * std::size_t(samples));
    const std::size_t copy =
        std::size_t(std::min(width, std::uint32_t(info.output_width))) * std::size_t(samples);
    // Rows in `out` lie a full block row apart, which is independent of how many bytes are copied
    // into each.
    const std::size_t stride = std::size_t(stridePixels) * std::size_t(samples);
    while (info.output_scanline < info.output_height) {
        const std::uint32_t y = info.output_scanline;
        JSAMPROW row = line.data();
        if (jpeg_read_scanlines(&info, &row, 1) != 1) {
            break;
        }
        if (y < rows) {
            std::uint8_t* target = out + std::size_t(y) * stride;
            std::memcpy(target, line.data(), copy);
            // Undoes the inversion so that 255 means full ink, as the CMYK conversion in
            // decodeTiffSamples expects.
            if (inverted) {
                for (std::size_t i = 0; i < copy; ++i) {
                    target[i] = std::uint8_t(255 - target[i]);
                }
            }
        }
    }
    // Aborting is allowed even if the loop stopped early, whereas jpeg_finish_decompress reports
    // an error when rows are left unread.
    jpeg_abort_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// --- reading blocks ------------------------------------------------------------------------

struct Blocks {
    bool tiled = false;
    std::uint32_t blockWidth = 0;
    std::uint32_t blockHeight = 0;
    std::uint32_t across = 1;
    std::uint32_t planes = 1;
    int planeSamples = 1;       // samples a pixel within one plane
    std::uint64_t rowBytes = 0; // of one block row
    std::uint64_t blockBytes = 0;
};

Blocks planBlocks(TIFF* tif, const Layout& layout, std::uint32_t width, std::uint32_t height,
                  const char* formatName) {
    Blocks blocks;
    blocks.tiled = TIFFIsTiled(tif) != 0;
    if (blocks.tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &blocks.blockWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &blocks.blockHeight);
    } else {
        std::uint32_t rowsPerStrip = height;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        blocks.blockWidth = width;
        // A strip height larger than the picture, as files with a single strip may state, is cut
        // to the picture's height. The height must be at least 1, since clamp needs its bounds in
        // order.
        blocks.blockHeight = std::clamp<std::uint32_t>(rowsPerStrip, 1, height);
    }
    if (blocks.blockWidth == 0 || blocks.blockHeight == 0) {
        failWith(formatName, QStringLiteral("tiles of %1 x %2 pixels are invalid")
                                 .arg(blocks.blockWidth)
                                 .arg(blocks.blockHeight));
    }
    // Rounds up so that a partly covered last tile counts: 1000 pixels with tiles of 256 give 4.
    // The 64-bit sum cannot wrap.
    blocks.across =
        std::uint32_t((std::uint64_t(width) + blocks.blockWidth - 1) / blocks.blockWidth);
    // With a single sample the two planar arrangements hold the same data, so that case is treated
    // as contiguous.
    const bool separate = layout.planar == PLANARCONFIG_SEPARATE && layout.samples > 1;
    blocks.planes = separate ? layout.samples : 1;
    blocks.planeSamples = separate ? 1 : layout.samples;
    // JPEG data decoded here yields bytes, whatever width the directory states.
    const unsigned bits = layout.jpegItself ? 8 : layout.bits;
    // Each row ends on a whole byte: 5 pixels of three 12-bit samples are 180 bits and take 23
    // bytes.
    blocks.rowBytes =
        (std::uint64_t(blocks.blockWidth) * bits * std::uint64_t(blocks.planeSamples) + 7) / 8;
    // Each product is checked before it is made, so none can overflow.
    const bool fits =
        blocks.rowBytes > 0 && blocks.rowBytes <= kMaxBandBytes &&
        blocks.blockHeight <= kMaxBandBytes / blocks.rowBytes &&
        blocks.across <= kMaxBandBytes / (blocks.rowBytes * blocks.blockHeight) &&
        blocks.planes <= kMaxBandBytes / (blocks.rowBytes * blocks.blockHeight * blocks.across);
    blocks.blockBytes = fits ? blocks.rowBytes * blocks.blockHeight : 0;
    if (!fits) {
        failWith(formatName, QStringLiteral("strips or tiles of %1 x %2 pixels are too large")
                                 .arg(blocks.blockWidth)
                                 .arg(blocks.blockHeight));
    }
    // Rows are addressed by the sizes computed here, so libtiff must not consider the block
    // smaller. The test is skipped for JPEG data decoded here, because libtiff's figure follows
    // the directory's bit count rather than 8.
    const std::uint64_t libraryBlock = blocks.tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
    if (!layout.jpegItself && libraryBlock != 0 && libraryBlock < blocks.blockBytes) {
        failWith(formatName, QStringLiteral("the strip or tile layout is inconsistent"));
    }
    return blocks;
}

// Maps a pixel position and plane to libtiff's index. For strips x plays no part. The result is
// not checked here; readBlock compares it with the block count.
std::uint32_t blockNumber(TIFF* tif, const Blocks& blocks, std::uint32_t x, std::uint32_t y,
                          std::uint32_t plane) {
    if (blocks.tiled) {
        return TIFFComputeTile(tif, x, y, 0, std::uint16_t(plane));
    }
    return TIFFComputeStrip(tif, y, std::uint16_t(plane));
}

// Fills `out` (blockBytes) with the decoded samples of one strip or tile; what the data does
// not reach stays zero.
// `width` and `rows` are the picture's part the block holds: what JPEG data of a strip
// must measure.
void readBlock(TIFF* tif, const Layout& layout, const Blocks& blocks, std::uint32_t number,
               std::uint32_t width, std::uint32_t rows, const std::vector<std::uint8_t>& jpegTables,
               std::uint64_t fileSize, std::uint8_t* out, const char* formatName,
               const char* libraryError) {
    const std::uint32_t count = blocks.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    if (number >= count) {
        failWith(formatName, QStringLiteral("the file holds too few strips or tiles"));
    }
    if (layout.jpegItself) {
        // Never more than the file holds after the strip's start.
        const std::uint64_t offset = TIFFGetStrileOffset(tif, number);
        const std::uint64_t rawSize =
            offset < fileSize ? std::min(TIFFGetStrileByteCount(tif, number), fileSize - offset)
                              : 0;
        if (rawSize == 0 || rawSize > kMaxBandBytes) {
            failWith(formatName,
                     QStringLiteral("a strip or tile of %1 bytes cannot be read").arg(rawSize));
        }
        std::vector<std::uint8_t> raw(static_cast<std::size_t>(rawSize));
        const tmsize_t got = blocks.tiled
                                 ? TIFFReadRawTile(tif, number, raw.data(), tmsize_t(raw.size()))
                                 : TIFFReadRawStrip(tif, number, raw.data(), tmsize_t(raw.size()));
        if (got <= 0) {
            failWith(formatName, libraryText(libraryError, "the pixel data cannot be read"));
        }
        // Fewer bytes than asked for may arrive; the decoder should see only those.
        raw.resize(std::size_t(got));
        // Cleared beforehand because decodeJpegBlock may stop before the last row and still
        // succeed, and the band buffer starts out uninitialised.
        std::memset(out, 0, std::size_t(blocks.blockBytes));
        QString problem;
        // Tiles are stored at full size even where they overhang the picture's edge, while the
        // last strip holds only the rows that remain. The expected JPEG size differs accordingly.
        if (!decodeJpegBlock(jpegTables, raw, blocks.tiled ? blocks.blockWidth : width,
                             blocks.tiled ? blocks.blockHeight : rows, blocks.blockWidth,
                             layout.samples, out, problem)) {
            failWith(formatName, problem);
        }
        return;
    }
    const tmsize_t got = blocks.tiled
                             ? TIFFReadEncodedTile(tif, number, out, tmsize_t(blocks.blockBytes))
                             : TIFFReadEncodedStrip(tif, number, out, tmsize_t(blocks.blockBytes));
    if (got < 0) {
        failWith(formatName, libraryText(libraryError, "the pixel data cannot be decoded"));
    }
    // What the data does not reach stays zero.
    std::memset(out + got, 0, std::size_t(blocks.blockBytes - std::uint64_t(got)));
}

// The order of rows and columns the Orientation tag asks for, turned upright the way libtiff's
// RGBA reading does it: by mirroring only.
QImage upright(QImage image, TIFF* tif) {
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    switch (orientation) {
    case ORIENTATION_TOPRIGHT:
    case ORIENTATION_RIGHTTOP:
        return image.mirrored(true, false);
    case ORIENTATION_BOTRIGHT:
    case ORIENTATION_RIGHTBOT:
        return image.mirrored(true, true);
    case ORIENTATION_BOTLEFT:
    case ORIENTATION_LEFTBOT:
        return image.mirrored(false, true);
    default:
        return image;
    }
}

} // namespace

// Converts L* from 0 to 100 with signed a* and b*, relative to D50, into packed sRGB with red in
// the lowest byte, then green, then blue. L* = 100 with a = b = 0 gives fy = 1, the D50 white
// itself, and so 0xFFFFFF.
std::uint32_t labToSrgb(double lightness, double a, double b) {
    // Built on the first call and reused, since this runs once for each L*a*b* pixel.
    static const Matrix toLinear = makeLabMatrix();
    const double fy = (lightness + 16) / 116;
    const std::array<double, 3> xyz = {kD50[0] * labInverse(fy + a / 500), kD50[1] * labInverse(fy),
                                       kD50[2] * labInverse(fy - b / 200)};
    std::uint32_t out = 0;
    for (int i = 0; i < 3; ++i) {
        const double linear =
            toLinear[i][0] * xyz[0] + toLinear[i][1] * xyz[1] + toLinear[i][2] * xyz[2];
        out |= std::uint32_t(encodeSrgb(linear)) << (8 * i);
    }
    return out;
}

// Returns an empty optional when the picture is left to libtiff's RGBA reading, otherwise the
// finished, upright image. `libraryError` is consulted only after a libtiff read has failed.
// `width` and `height` must be at least 1 and fit an int.
std::optional<QImage> decodeTiffSamples(TIFF* tif, std::uint32_t width, std::uint32_t height,
                                        std::uint64_t fileSize, const char* formatName,
                                        const char* libraryError) {
    Layout layout = readLayout(tif);
    if (!wantsOwnDecoding(layout)) {
        return std::nullopt;
    }
    settleLayout(tif, layout, formatName);
    const Blocks blocks = planBlocks(tif, layout, width, height, formatName);
    if (layout.jpegItself) {
        // JPEG has no bound of its own on how far a byte expands; refuse before allocating a
        // picture the data could never fill.
        std::uint64_t available = 0;
        const std::uint32_t count = blocks.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t offset = TIFFGetStrileOffset(tif, i);
            if (offset < fileSize) {
                available += std::min(TIFFGetStrileByteCount(tif, i), fileSize - offset);
            }
        }
        // One byte a sample, as JPEG data is decoded to 8 bits. A picture of 10000 x 10000 pixels
        // with 3 samples needs 300000000 bytes, so at least 146485 bytes of JPEG data must be
        // present.
        const std::uint64_t needed = std::uint64_t(width) * height * layout.samples;
        if (needed > available * kMaxJpegExpansion) {
            failWith(formatName, QStringLiteral("the file is cut short: %1 bytes of JPEG data "
                                                "cannot hold %2 x %3 pixels")
                                     .arg(available)
                                     .arg(width)
                                     .arg(height));
        }
    }

    std::vector<std::uint8_t> jpegTables;
    if (layout.jpegItself) {
        std::uint32_t size = 0;
        void* tables = nullptr;
        if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &size, &tables) && tables && size > 0) {
            const auto* bytes = static_cast<const std::uint8_t*>(tables);
            // Copied once because the pointer refers to libtiff's own memory; every strip or tile
            // is then decoded with the same tables.
            jpegTables.assign(bytes, bytes + size);
        }
    }

    // The format follows from alpha alone. RGBX8888 still has a fourth byte, which Qt expects to
    // be 255; the pixel loop sets it.
    const QImage::Format format = layout.alpha < 0       ? QImage::Format_RGBX8888
                                  : layout.premultiplied ? QImage::Format_RGBA8888_Premultiplied
                                                         : QImage::Format_RGBA8888;
    QImage image(int(width), int(height), format);
    if (image.isNull()) {
        failWith(formatName, QStringLiteral("not enough memory for a picture of %1 x %2 pixels")
                                 .arg(width)
                                 .arg(height));
    }

    const unsigned bits = layout.jpegItself ? 8 : layout.bits;
    // A copy with the width of the decoded samples, so that unitSample divides JPEG values by 255
    // and not by 65535.
    Layout sampleLayout = layout;
    sampleLayout.bits = std::uint16_t(bits);
    // Only the colour and alpha samples are read: of separate planes, only theirs.
    std::vector<int> wanted;
    for (int c = 0; c < layout.colours; ++c) {
        wanted.push_back(c);
    }
    if (layout.alpha >= 0) {
        wanted.push_back(layout.alpha);
    }
    const bool separate = blocks.planes > 1;
    // The band is ordered by plane, then by block across, then by row. Only wanted planes get
    // space, and these are never more than blocks.planes, so the size stays within the bound
    // planBlocks checked.
    const std::size_t bandPlanes = separate ? wanted.size() : 1;
    // Every block is written whole before it is read, so the band needs no clearing.
    const std::unique_ptr<std::uint8_t[]> band(
        new std::uint8_t[std::size_t(blocks.blockBytes * blocks.across) * bandPlanes]);
    // Indexed by sample number, not by position in `wanted`, so that alpha is found at
    // layout.alpha even with unused samples before it.
    std::vector<std::uint64_t> raws(std::size_t(layout.samples));

    // Each pass reads one row of blocks completely, then converts its pixel rows. The band is
    // reused, so nothing from an earlier pass remains available.
    for (std::uint32_t top = 0; top < height; top += blocks.blockHeight) {
        for (std::size_t p = 0; p < bandPlanes; ++p) {
            // Here p counts the planes kept in the band, while `plane` is the number the file
            // knows them by; they differ when alpha is not directly after the colours.
            const std::uint32_t plane = separate ? std::uint32_t(wanted[p]) : 0;
            for (std::uint32_t column = 0; column < blocks.across; ++column) {
                std::uint8_t* out =
                    band.get() + std::size_t((p * blocks.across + column) * blocks.blockBytes);
                readBlock(tif, layout, blocks,
                          blockNumber(tif, blocks, column * blocks.blockWidth, top, plane), width,
                          std::min(blocks.blockHeight, height - top), jpegTables, fileSize, out,
                          formatName, libraryError);
            }
        }
        // The last band may reach below the picture; its surplus rows are not converted.
        const std::uint32_t rows = std::min(blocks.blockHeight, height - top);
        for (std::uint32_t r = 0; r < rows; ++r) {
            auto* line = reinterpret_cast<std::uint8_t*>(image.scanLine(int(top + r)));
            std::uint32_t column = 0;
            std::uint32_t inBlock = 0;
            for (std::uint32_t x = 0; x < width; ++x, ++inBlock) {
                // Steps to the next block across by counting, which spares a division for every
                // pixel. Pixels of a last tile beyond the picture's width are never visited.
                if (inBlock == blocks.blockWidth) {
                    inBlock = 0;
                    ++column;
                }
                for (std::size_t k = 0; k < wanted.size(); ++k) {
                    const int s = wanted[k];
                    // In separate planes a row holds one sample a pixel, so the plane slot selects
                    // the sample. Otherwise all samples lie side by side: with 4 samples, sample 1
                    // of the third pixel is at index 9.
                    const std::size_t p = separate ? k : 0;
                    const std::size_t index =
                        separate
                            ? inBlock
                            : std::size_t(inBlock) * std::size_t(layout.samples) + std::size_t(s);
                    const std::uint8_t* row =
                        band.get() + std::size_t((p * blocks.across + column) * blocks.blockBytes +
                                                 r * blocks.rowBytes);
                    raws[std::size_t(s)] = rawSample(row, bits, index);
                }
                std::uint8_t* pixel = line + 4 * std::size_t(x);
                auto unit = [&](int s) { return unitSample(sampleLayout, raws[std::size_t(s)]); };
                // Integer samples take the integer rounding; floats have to be clamped to 0 to 1
                // first, which unitSample does.
                auto byteOf = [&](int s) {
                    return sampleLayout.sampleFormat == SAMPLEFORMAT_IEEEFP
                               ? toByte(unit(s))
                               : unsignedToByte(raws[std::size_t(s)], bits);
                };
                switch (layout.photometric) {
                case PHOTOMETRIC_MINISBLACK:
                case PHOTOMETRIC_MINISWHITE: {
                    std::uint8_t grey = byteOf(0);
                    if (layout.photometric == PHOTOMETRIC_MINISWHITE) {
                        grey = std::uint8_t(255 - grey);
                    }
                    pixel[0] = pixel[1] = pixel[2] = grey;
                    break;
                }
                case PHOTOMETRIC_RGB:
                    pixel[0] = byteOf(0);
                    pixel[1] = byteOf(1);
                    pixel[2] = byteOf(2);
                    break;
                case PHOTOMETRIC_SEPARATED: {
                    // Simple conversion without an ink profile: what each ink lets through, times
                    // what black lets through. Full cyan with half black gives 0 for red and 0.5,
                    // so 128, for green and blue.
                    const double white = 1 - unit(3);
                    for (int c = 0; c < 3; ++c) {
                        pixel[c] = toByte((1 - unit(c)) * white);
                    }
                    break;
                }
                default: { // L*a*b*
                    const double maxL = bits == 8 ? 255.0 : 65535.0;
                    // L* is unsigned, with the full range of the sample standing for 0 to 100.
                    const double lightness = double(raws[0]) * 100 / maxL;
                    double a = 0, b = 0;
                    if (layout.colours == 3) {
                        // ICCLAB stores a* and b* shifted up by 128, so a raw 118 means -10.
                        // CIELAB stores them as two's complement: the byte 0xF6 is -10, and in 16
                        // bits, which count in 256ths, so is 0xF600.
                        if (layout.photometric == PHOTOMETRIC_ICCLAB) {
                            a = double(raws[1]) - 128;
                            b = double(raws[2]) - 128;
                        } else if (bits == 8) {
                            a = std::int8_t(std::uint8_t(raws[1]));
                            b = std::int8_t(std::uint8_t(raws[2]));
                        } else {
                            a = std::int16_t(std::uint16_t(raws[1])) / 256.0;
                            b = std::int16_t(std::uint16_t(raws[2])) / 256.0;
                        }
                    }
                    const std::uint32_t rgb = labToSrgb(lightness, a, b);
                    // Unpacks labToSrgb's result, which has red in the lowest byte.
                    pixel[0] = std::uint8_t(rgb);
                    pixel[1] = std::uint8_t(rgb >> 8);
                    pixel[2] = std::uint8_t(rgb >> 16);
                    break;
                }
                }
                if (layout.alpha >= 0) {
                    const std::uint8_t alpha =
                        isLab(layout.photometric)
                            ? unsignedToByte(raws[std::size_t(layout.alpha)], bits)
                            : byteOf(layout.alpha);
                    pixel[3] = alpha;
                    // The premultiplied format requires that no colour exceeds its alpha. File
                    // data or the conversion above may break that, so a colour of 200 with alpha
                    // 100 is cut to 100.
                    if (layout.premultiplied) {
                        for (int c = 0; c < 3; ++c) {
                            pixel[c] = std::min(pixel[c], alpha);
                        }
                    }
                } else {
                    pixel[3] = 255;
                }
            }
        }
    }
    // Turned only at the end, since the band loop fills rows in the order the file stores them.
    return upright(std::move(image), tif);
}

} // namespace vellumark
