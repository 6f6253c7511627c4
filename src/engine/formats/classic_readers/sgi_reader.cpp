// SGI image files: 1 to 4 channels (grey, grey and alpha, RGB, RGBA) of 8 or 16 bits,
// stored verbatim or run-length encoded row by row, bottom row first.
#include "formats/readers.h"
#include "formats/readers/byte_cursor.h"

#include <algorithm>
#include <vector>

namespace vellumark {

namespace {

constexpr char kFormat[] = "SGI";
constexpr std::uint16_t kMagic = 474;
// Row data or the row table starts at this offset whatever the header holds, so readSgi computes
// verbatim row positions from it.
constexpr std::uint64_t kHeaderSize = 512;

struct Header {
    unsigned storage = 0;
    unsigned bytesPerChannel = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    // May exceed 4. The row table has entries for every stored channel, so its size is checked
    // with this number rather than with the channels used.
    std::uint64_t channels = 0; // as stored
    std::uint32_t colourMap = 0;
};

Header readHeader(ByteCursor& in) {
    if (in.size() == 0) {
        in.fail(QStringLiteral("the file is empty"));
    }
    // The length test comes first, so a file of one byte gets the signature message instead of a
    // failed two-byte read.
    if (in.size() < 2 || in.u16be() != kMagic) {
        in.fail(QStringLiteral("the file does not start with the SGI signature"));
    }
    Header h;
    h.storage = in.u8();
    h.bytesPerChannel = in.u8();
    const unsigned dimension = in.u16be();
    h.width = in.u16be();
    h.height = in.u16be();
    h.channels = in.u16be();
    // The fields read so far end at byte 12, so skipping 92 more lands on the colour map field at
    // byte 104.
    in.skip(92); // value range, dummy, name
    h.colourMap = in.u32be();
    // Leaves the cursor at the end of the header, where readSgi measures the remaining bytes and
    // starts reading the row table.
    in.seek(kHeaderSize);

    if (h.storage > 1) {
        in.fail(QStringLiteral("unknown storage format %1").arg(h.storage));
    }
    if (h.bytesPerChannel != 1 && h.bytesPerChannel != 2) {
        in.fail(QStringLiteral("%1 bytes a channel are not supported").arg(h.bytesPerChannel));
    }
    if (dimension < 1 || dimension > 3) {
        in.fail(QStringLiteral("unknown dimension %1").arg(dimension));
    }
    // Below three dimensions the stored channel count is ignored, and with one dimension the
    // stored height too. This must come before the checks below, so that a two-dimensional file
    // with a channel count of 0 is still accepted.
    if (dimension < 3) {
        h.channels = 1;
    }
    if (dimension < 2) {
        h.height = 1;
    }
    if (h.colourMap == 3) {
        in.fail(QStringLiteral("the file is a colour map, not a picture"));
    }
    if (h.colourMap != 0) {
        in.fail(QStringLiteral("dithered and screen pictures are not supported"));
    }
    if (h.channels == 0) {
        in.fail(QStringLiteral("the picture has no channels"));
    }
    checkPictureSize(kFormat, h.width, h.height);
    return h;
}

// Decodes one run-length encoded row into `values`: packets of a count (low 7 bits) that
// either copy that many values (high bit set) or repeat the next one, until a count of 0.
void decodeRow(ByteCursor& in, std::uint64_t offset, unsigned unit,
               std::vector<std::uint16_t>& values) {
    in.seek(offset);
    // In 16-bit files the packet header is itself a 16-bit value, of which only the low eight bits
    // are used.
    auto next = [&]() -> unsigned { return unit == 1 ? in.u8() : in.u16be(); };
    std::size_t at = 0;
    for (;;) {
        const unsigned packet = next();
        const std::size_t count = packet & 0x7F;
        if (count == 0) {
            break;
        }
        // `at` never passes the row's end, so the subtraction cannot wrap. With a width of 10 and
        // 8 values written, a count of 3 fails and a count of 2 fits.
        if (count > values.size() - at) {
            in.fail(QStringLiteral("a compressed row is longer than the picture is wide"));
        }
        if (packet & 0x80) {
            for (std::size_t i = 0; i < count; ++i) {
                values[at++] = std::uint16_t(next());
            }
        } else {
            std::fill_n(values.begin() + std::ptrdiff_t(at), count, std::uint16_t(next()));
            at += count;
        }
    }
    // The vector still holds the row decoded before, so a row that ends early must have its rest
    // cleared.
    std::fill(values.begin() + std::ptrdiff_t(at), values.end(), std::uint16_t(0));
}

} // namespace

std::unique_ptr<Graphic> readSgi(const ReaderInput& input) {
    ByteCursor in(kFormat, input.bytes);
    const Header h = readHeader(in);
    const unsigned unit = h.bytesPerChannel;
    const std::uint64_t width = std::uint64_t(h.width);
    const std::uint64_t height = std::uint64_t(h.height);
    // Channels after the fourth are neither read nor required to be present in verbatim files.
    const std::uint64_t used = std::min<std::uint64_t>(h.channels, 4);

    // Verbatim files store each channel as a whole plane; encoded ones have a table of where
    // each row starts (and one of row lengths, which the rows' end codes make redundant).
    std::vector<std::uint32_t> rowStarts;
    if (h.storage == 0) {
        if (in.remaining() < used * height * width * unit) {
            in.failCutShort();
        }
    } else {
        // Two tables of four-byte entries precede the rows: 100 rows of 3 channels need 300 * 8 =
        // 2400 bytes.
        const std::uint64_t rows = height * h.channels;
        if (in.remaining() < rows * 8) {
            in.failCutShort();
        }
        // The table lists all rows of the first channel, then those of the second, so unused
        // channels fall at its end and are left unread.
        rowStarts.resize(std::size_t(height * used));
        // A pass through this loop means at least one row, hence at least 8 bytes of table, so
        // `in.size() - unit` below cannot wrap.
        for (std::uint32_t& start : rowStarts) {
            start = in.u32be();
            // The shortest row is its end code.
            if (start > in.size() - unit) {
                in.failCutShort();
            }
        }
    }

    const bool alpha = used == 2 || used == 4;
    QImage image = allocatePicture(kFormat, h.width, h.height,
                                   alpha ? QImage::Format_ARGB32 : QImage::Format_BGR888);
    // One buffer per used channel, overwritten for each row. The planes are apart in the file, so
    // a pixel can be put together only once all its channels are decoded.
    std::vector<std::vector<std::uint16_t>> values(used, std::vector<std::uint16_t>(width));
    std::vector<QRgb> row(width);
    const unsigned maxValue = unit == 1 ? 255 : 65535;
    for (std::uint64_t stored = 0; stored < height; ++stored) {
        for (std::uint64_t c = 0; c < used; ++c) {
            std::vector<std::uint16_t>& channel = values[c];
            if (h.storage == 0) {
                // With 8-bit values, width 10 and height 4, row 2 of channel 1 starts at 512 + (1
                // * 4 + 2) * 10 = 572.
                in.seek(kHeaderSize + ((c * height + stored) * width) * unit);
                const std::uint8_t* p = in.take(width * unit).data();
                for (std::size_t x = 0; x < width; ++x) {
                    channel[x] = unit == 1 ? p[x] : u16beAt(p + 2 * x);
                }
            } else {
                decodeRow(in, rowStarts[c * height + stored], unit, channel);
            }
        }
        for (std::size_t x = 0; x < width; ++x) {
            auto value = [&](std::size_t c) { return int(scaleTo8Bits(values[c][x], maxValue)); };
            switch (used) {
            case 1:
                row[x] = qRgb(value(0), value(0), value(0));
                break;
            case 2:
                row[x] = qRgba(value(0), value(0), value(0), value(1));
                break;
            case 3:
                row[x] = qRgb(value(0), value(1), value(2));
                break;
            // Only 4 can reach this, since `used` is capped at 4 and readHeader refuses 0.
            default:
                row[x] = qRgba(value(0), value(1), value(2), value(3));
                break;
            }
        }
        // Turns the order round: in a picture 4 rows high, stored row 0 becomes y = 3.
        storeRow(image, int(height - 1 - stored), row.data());
    }
    return std::make_unique<RasterGraphic>(GraphicKind::Sgi, std::move(image));
}

} // namespace vellumark
