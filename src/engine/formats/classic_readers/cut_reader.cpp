// Dr. Halo CUT pictures: 8-bit palette indices, one run-length encoded record a line. The
// colours live in a companion .pal file beside the picture; without one, indices are grey
// levels.
#include "formats/readers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <array>
#include <cstring>

namespace vellumark {

namespace {

constexpr char kFormat[] = "Dr. Halo CUT";
constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kPaletteHeaderSize = 40;
constexpr std::size_t kPaletteBlock = 512;
// A palette file holds at most 256 entries in blocks of 512 bytes.
constexpr qint64 kMaxPaletteFileSize = 64 * 1024;

using Palette = std::array<std::array<std::uint8_t, 3>, 256>; // blue, green, red

[[noreturn]] void fail(const QString& problem) {
    failRead(kFormat, problem);
}

std::uint16_t readU16(const std::uint8_t* p) {
    return std::uint16_t(p[0] | (p[1] << 8));
}

Palette greyLevels() {
    Palette palette;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const auto level = std::uint8_t(i);
        palette[i] = {level, level, level};
    }
    return palette;
}

// Reads a palette file: a 40-byte header ("AH", version, size, type, subtype, board, mode,
// highest index, highest red, green and blue), then 16-bit red, green and blue triples that
// never cross a 512-byte block. False when the bytes are no such file.
bool parsePalette(const QByteArray& file, Palette& palette) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(file.constData());
    const std::size_t size = std::size_t(file.size());
    if (size < kPaletteHeaderSize || p[0] != 'A' || p[1] != 'H') {
        return false;
    }
    const unsigned maxIndex = readU16(p + 12);
    const unsigned maxima[3] = {readU16(p + 14), readU16(p + 16), readU16(p + 18)};
    const unsigned count = std::min(maxIndex + 1, 256u);
    std::size_t at = kPaletteHeaderSize;
    for (unsigned i = 0; i < count; ++i) {
        if (at % kPaletteBlock > kPaletteBlock - 6) {
            at = (at / kPaletteBlock + 1) * kPaletteBlock;
        }
        if (at + 6 > size) {
            break; // a short palette leaves the remaining entries grey
        }
        std::uint8_t rgb[3];
        for (int c = 0; c < 3; ++c) {
            const unsigned value = readU16(p + at + 2 * c);
            const unsigned max = maxima[c] ? maxima[c] : 255;
            rgb[c] = std::uint8_t(std::min(value, max) * 255 / max);
        }
        palette[i] = {rgb[2], rgb[1], rgb[0]};
        at += 6;
    }
    return true;
}

// The palette file beside the picture: same name, extension .pal in any letter case.
Palette companionPalette(const QString& path) {
    Palette palette = greyLevels();
    if (path.isEmpty()) {
        return palette;
    }
    const QFileInfo info(path);
    const QDir dir = info.dir();
    const QString wanted = info.completeBaseName() + QStringLiteral(".pal");
    QString found;
    if (QFileInfo::exists(dir.filePath(wanted))) {
        found = dir.filePath(wanted);
    } else {
        // Listed in full: the picture's name may hold wildcard characters.
        const QStringList names = dir.entryList(QDir::Files | QDir::Hidden);
        for (const QString& name : names) {
            if (name.compare(wanted, Qt::CaseInsensitive) == 0) {
                found = dir.filePath(name);
                break;
            }
        }
    }
    if (found.isEmpty()) {
        return palette;
    }
    QFile file(found);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxPaletteFileSize) {
        return palette;
    }
    Palette fromFile = greyLevels();
    if (parsePalette(file.readAll(), fromFile)) {
        palette = fromFile;
    }
    return palette;
}

} // namespace

std::unique_ptr<Graphic> readCut(const ReaderInput& input) {
    const std::span<const std::uint8_t> bytes = input.bytes;
    if (bytes.empty()) {
        fail(QStringLiteral("the file is empty"));
    }
    if (bytes.size() < kHeaderSize) {
        fail(QStringLiteral("the file is cut short inside its header"));
    }
    const int width = readU16(bytes.data());
    const int height = readU16(bytes.data() + 2);
    checkPictureSize(kFormat, width, height);
    // Each line record is a 2-byte length and at least two bytes of runs (127 pixels at most)
    // for every 127 pixels.
    const std::uint64_t minimumLine = 2 + 2 * ((std::uint64_t(width) + 126) / 127);
    if (std::uint64_t(height) * minimumLine > bytes.size() - kHeaderSize) {
        fail(QStringLiteral("the file is cut short: %1 bytes cannot hold %2 lines of %3 pixels")
                 .arg(bytes.size() - kHeaderSize)
                 .arg(height)
                 .arg(width));
    }

    const Palette palette = companionPalette(input.path);
    QImage image(width, height, QImage::Format_BGR888);
    if (image.isNull()) {
        fail(QStringLiteral("not enough memory for a picture of %1 x %2 pixels")
                 .arg(width)
                 .arg(height));
    }
    std::size_t at = kHeaderSize;
    for (int y = 0; y < height; ++y) {
        if (at + 2 > bytes.size()) {
            fail(QStringLiteral("the file is cut short at line %1").arg(y));
        }
        const std::size_t length = readU16(bytes.data() + at);
        at += 2;
        if (length > bytes.size() - at) {
            fail(QStringLiteral("the file is cut short inside line %1").arg(y));
        }
        const std::uint8_t* record = bytes.data() + at;
        at += length;

        std::uint8_t* out = image.scanLine(y);
        int x = 0;
        auto put = [&](std::uint8_t index) {
            if (x < width) {
                std::memcpy(out + 3 * x, palette[index].data(), 3);
                ++x;
            }
        };
        std::size_t pos = 0;
        while (pos < length) {
            const std::uint8_t code = record[pos++];
            const unsigned count = code & 0x7F;
            if (count == 0) {
                break; // end of line
            }
            if (code & 0x80) {
                if (pos >= length) {
                    break;
                }
                const std::uint8_t value = record[pos++];
                for (unsigned i = 0; i < count; ++i) {
                    put(value);
                }
            } else {
                for (unsigned i = 0; i < count && pos < length; ++i) {
                    put(record[pos++]);
                }
            }
        }
        // A line that stops early keeps index 0 for the rest.
        while (x < width) {
            put(0);
        }
    }
    return std::make_unique<RasterGraphic>(GraphicKind::DrHalo, std::move(image));
}

} // namespace vellumark
