// Kodak Photo CD image packs: the base image of 768 x 512 pixels, stored uncompressed in
// PhotoYCC with chroma at half resolution in both directions.
#include "formats/readers.h"

#include <QImage>
#include <algorithm>
#include <cstring>

namespace vellumark {

namespace {

// Turns the rows of luma and half-resolution chroma in a pack into one BGR888 raster. readPcd
// checks for an empty file, then the signature, then enough bytes for the whole base image, so the
// pixel loop can walk raw pointers with no bounds tests. That loop takes two rows at a time
// because both share one row of each chroma channel, and clampToByte finishes each colour value.
constexpr char kFormat[] = "Photo CD";
constexpr int kWidth = 768;
constexpr int kHeight = 512;
constexpr std::size_t kSignatureAt = 2048;
constexpr std::size_t kBaseImageAt = 0x30000;
// Each pair of rows: two rows of luma, then one row each of the two chroma channels.
constexpr std::size_t kRowPairBytes = kWidth * 2 + kWidth / 2 * 2;
// 2304 bytes for each of 256 row pairs, 589824 in all.
constexpr std::size_t kBaseImageBytes = kRowPairBytes * (kHeight / 2);

std::uint8_t clampToByte(double value) {
    return std::uint8_t(std::clamp(value, 0.0, 255.0) + 0.5);
}

} // namespace

std::unique_ptr<Graphic> readPcd(const ReaderInput& input) {
    const std::span<const std::uint8_t> bytes = input.bytes;
    if (bytes.empty()) {
        failRead(kFormat, QStringLiteral("the file is empty"));
    }
    if (bytes.size() < kSignatureAt + 4 ||
        std::memcmp(bytes.data() + kSignatureAt, "PCD_", 4) != 0) {
        failRead(kFormat, QStringLiteral("the file is not a Photo CD image pack"));
    }
    if (bytes.size() < kBaseImageAt + kBaseImageBytes) {
        failRead(kFormat,
                 QStringLiteral("the file is cut short: the base image needs %1 bytes, %2 are "
                                "present")
                     .arg(kBaseImageAt + kBaseImageBytes)
                     .arg(bytes.size()));
    }
    checkPictureSize(kFormat, kWidth, kHeight);
    QImage image(kWidth, kHeight, QImage::Format_BGR888);
    if (image.isNull()) {
        failRead(kFormat, QStringLiteral("not enough memory for a picture of %1 x %2 pixels")
                              .arg(kWidth)
                              .arg(kHeight));
    }
    const std::uint8_t* pair = bytes.data() + kBaseImageAt;
    for (int y = 0; y < kHeight; y += 2, pair += kRowPairBytes) {
        const std::uint8_t* chroma1 = pair + 2 * kWidth;
        const std::uint8_t* chroma2 = chroma1 + kWidth / 2;
        for (int row = 0; row < 2; ++row) {
            const std::uint8_t* luma = pair + row * kWidth;
            std::uint8_t* out = image.scanLine(y + row);
            for (int x = 0; x < kWidth; ++x) {
                // PhotoYCC to RGB with Kodak's published coefficients.
                const double l = 1.3584 * luma[x];
                const double c1 = 2.2179 * (int(chroma1[x / 2]) - 156);
                const double c2 = 1.8215 * (int(chroma2[x / 2]) - 137);
                out[3 * x] = clampToByte(l + c1);
                // c1 and c2 already carry their gains, so the green factors apply to scaled
                // chroma. With luma 100 and chroma 156 and 137, both terms are zero and all three
                // bytes become 136.
                out[3 * x + 1] = clampToByte(l - 0.194 * c1 - 0.509 * c2);
                out[3 * x + 2] = clampToByte(l + c2);
            }
        }
    }
    return std::make_unique<RasterGraphic>(GraphicKind::PhotoCd, std::move(image));
}

} // namespace vellumark
