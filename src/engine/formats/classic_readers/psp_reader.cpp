// Paint Shop Pro pictures (file format versions 3 and later): the visible raster layers,
// merged from the bottom up over a transparent canvas with their opacity and transparency
// masks. Blend modes other than normal are drawn as normal.
#include "formats/readers.h"

#include <QImage>
#include <QPainter>
#include <QRect>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include <zlib.h>

namespace vellumark {

namespace {

// Turns the bytes of a picture into one merged canvas in two passes. The first walks the top-level
// blocks with readBlock and Cursor and only collects facts: the attributes, the palette, and for
// each layer worth drawing its rectangle, opacity and the file offsets of its channels. Once the
// channel lengths have been checked against the layer sizes, the second pass has decodeLayer
// unpack one layer at a time and paints it in file order. Palette and layers may come in either
// order, but the attributes block must come first, since its compression and depth decide how
// channel data is read.
constexpr char kFormat[] = "Paint Shop Pro";
constexpr char kSignature[] = "Paint Shop Pro Image File\n\x1a";
constexpr std::size_t kFileHeaderSize = 36; // signature padded to 32 bytes, two versions

// Block ids this reader acts on. Blocks with other ids are stepped over by their length, so
// unknown ones do no harm.
enum BlockId : std::uint16_t {
    kImageBlock = 0,
    kColourBlock = 2,
    kLayerStartBlock = 3,
    kLayerBlock = 4,
    kChannelBlock = 5,
};

// The values double as indexes into kMaxExpansion, so a new compression type needs an entry there
// and a wider check in readAttributes.
enum Compression : std::uint16_t { kNone = 0, kRle = 1, kLz77 = 2 };

enum BitmapType : std::uint16_t { kImageBitmap = 0, kTransparencyMask = 1 };

// How far one byte of each compression can expand at most.
constexpr std::uint64_t kMaxExpansion[] = {1, 64, 1032};

[[noreturn]] void fail(const QString& problem) {
    failRead(kFormat, problem);
}

// Little-endian reads inside [pos, end); reading past end fails as a cut-short file.
class Cursor {
public:
    // Expects pos <= end <= bytes.size(). The reads below rely on it: end_ - pos_ would wrap
    // around if pos_ ever passed end_.
    Cursor(std::span<const std::uint8_t> bytes, std::size_t pos, std::size_t end)
        : bytes_(bytes), pos_(pos), end_(end) {}

    // Positions are offsets from the start of the file, not of the block, so they can be handed
    // from one cursor to another.
    std::size_t pos() const { return pos_; }
    std::size_t end() const { return end_; }
    std::size_t left() const { return end_ - pos_; }

    void need(std::size_t count) const {
        // Compares with what is left instead of adding count to pos_, so a huge count from the
        // file cannot overflow the sum.
        if (count > end_ - pos_) {
            fail(QStringLiteral("the file is cut short or a block is too small at offset %1")
                     .arg(pos_));
        }
    }
    void skip(std::size_t count) {
        need(count);
        pos_ += count;
    }
    // Moves forward only. Going back fails, which keeps a block with a bad size from being read
    // twice; moving exactly to end_ is allowed and leaves nothing to read.
    void seek(std::size_t pos) {
        if (pos < pos_ || pos > end_) {
            fail(QStringLiteral("a block is too small at offset %1").arg(pos_));
        }
        pos_ = pos;
    }
    std::uint8_t u8() {
        need(1);
        return bytes_[pos_++];
    }
    std::uint16_t u16() {
        need(2);
        const std::uint16_t v = std::uint16_t(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    std::uint32_t u32() {
        need(4);
        const std::uint8_t* p = bytes_.data() + pos_;
        pos_ += 4;
        return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
               (std::uint32_t(p[3]) << 24);
    }
    std::int32_t i32() { return std::int32_t(u32()); }
    QRect rect() {
        // Held in 64 bits because the difference of two 32-bit coordinates may not fit in 32 bits.
        const std::int64_t left = i32();
        const std::int64_t top = i32();
        const std::int64_t right = i32();
        const std::int64_t bottom = i32();
        if (right < left || bottom < top || right - left > kMaxPicturePixels ||
            bottom - top > kMaxPicturePixels) {
            // Inverted or oversized rectangles become an empty one instead of an error;
            // readLayerInfo then drops the layer. The 16 bytes are consumed either way, so the
            // fields after it stay aligned.
            return {};
        }
        // Right and bottom are exclusive: left 10 and right 110 give a width of 100.
        return QRect(int(left), int(top), int(right - left), int(bottom - top));
    }
    // Peeks without moving. The length test comes first so that the comparison never reads past
    // the end of the range.
    bool atBlockHeader() const {
        return left() >= 4 && std::memcmp(bytes_.data() + pos_, "~BK\0", 4) == 0;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_;
    std::size_t end_;
};

// Where a block's body lies in the file. The body itself is not copied; readers open a new Cursor
// on [start, end).
struct Block {
    std::uint16_t id = 0;
    std::size_t start = 0;       // first byte after the block header
    std::size_t end = 0;         // one past the block's last byte
    std::size_t initialSize = 0; // version 3: size of the block's first chunk
};

// Reads a block header and leaves the cursor on the first byte of the body. The caller has to seek
// to block.end to reach the next block. Version 3 headers carry two lengths, the first chunk's and
// then the whole body's; later versions carry only the second and put chunk sizes inside the body.
Block readBlock(Cursor& cursor, int major) {
    // Separates a file that ends here from one that has something other than a block here, so that
    // each gets its own message.
    cursor.need(4);
    if (!cursor.atBlockHeader()) {
        fail(QStringLiteral("no block header at offset %1").arg(cursor.pos()));
    }
    cursor.skip(4);
    Block block;
    block.id = cursor.u16();
    if (major <= 3) {
        block.initialSize = cursor.u32();
    }
    const std::size_t length = cursor.u32();
    block.start = cursor.pos();
    // Checked before the addition below, so block.end cannot pass the enclosing range and nested
    // blocks stay inside their parent.
    if (length > cursor.left()) {
        fail(QStringLiteral("the file is cut short inside a block at offset %1").arg(block.start));
    }
    block.end = block.start + length;
    // Readers add initialSize to start to find what follows the first chunk, so it must not point
    // outside the body.
    if (major <= 3 && block.initialSize > length) {
        fail(QStringLiteral("invalid block at offset %1").arg(block.start));
    }
    return block;
}

struct Attributes {
    std::int64_t width = 0;
    std::int64_t height = 0;
    Compression compression = kNone;
    int depth = 0;
    bool greyscale = false;
};

// Describes a channel without holding its data: `data` is an absolute file offset, and readChannel
// has made sure that compressedLength bytes follow it.
struct Channel {
    std::size_t data = 0;
    std::size_t compressedLength = 0;
    std::size_t uncompressedLength = 0;
    std::uint16_t bitmapType = 0;
    std::uint16_t channelType = 0;
};

// Layers are kept in file order, which is also the order in which they are painted.
struct Layer {
    QRect rect; // where the stored bitmap lies on the canvas
    int opacity = 255;
    std::vector<Channel> channels;
};

// Width and height are returned as stored, even if negative or zero; readPsp passes them to
// checkPictureSize before using them.
Attributes readAttributes(const Block& block, std::span<const std::uint8_t> bytes, int major) {
    Cursor c(bytes, block.start, block.end);
    if (major >= 4) {
        c.skip(4); // chunk size
    }
    Attributes a;
    a.width = c.i32();
    a.height = c.i32();
    c.skip(8 + 1); // resolution, its unit
    const std::uint16_t compression = c.u16();
    a.depth = c.u16();
    c.skip(2 + 4); // planes, colour count
    a.greyscale = c.u8() != 0;
    // Must come before the cast: the value later selects the decoder and indexes kMaxExpansion.
    if (compression > kLz77) {
        fail(QStringLiteral("unknown compression type %1").arg(compression));
    }
    a.compression = Compression(compression);
    // decodeLayer treats whatever is neither 24, 8 nor 4 bits as 1 bit, so other depths have to
    // stop here.
    if (a.depth != 1 && a.depth != 4 && a.depth != 8 && a.depth != 24) {
        fail(QStringLiteral("%1 bits a pixel is not supported").arg(a.depth));
    }
    return a;
}

std::array<QRgb, 256> readPalette(const Block& block, std::span<const std::uint8_t> bytes,
                                  int major) {
    std::array<QRgb, 256> palette;
    // Indexes beyond the stored entries show as black, which also lets decodeLayer look up any
    // 8-bit index without a range check.
    palette.fill(qRgb(0, 0, 0));
    Cursor c(bytes, block.start, block.end);
    std::size_t entriesAt = 0;
    if (major >= 4) {
        const std::size_t chunk = c.u32();
        // The chunk counts its own size field and the entry count, 8 bytes together. A smaller
        // value is raised to 8, since the seek below could not go back over fields already read.
        entriesAt = block.start + std::max<std::size_t>(chunk, 8);
    }
    const std::uint32_t count = c.u32();
    if (major >= 4) {
        c.seek(entriesAt);
    }
    // Stops at the stored count, at 256 or when the block runs out, whichever comes first, so a
    // wrong count neither overruns the palette nor fails the file.
    for (std::uint32_t i = 0; i < count && i < 256 && c.left() >= 4; ++i) {
        // Entries are stored as blue, green, red and one unused byte.
        const std::uint8_t blue = c.u8();
        const std::uint8_t green = c.u8();
        const std::uint8_t red = c.u8();
        c.u8();
        palette[i] = qRgb(red, green, blue);
    }
    return palette;
}

// Reads a channel's description and locates its data, which starts after the first chunk. From
// version 4 on that chunk's size is in the body; in version 3 it came with the block header.
Channel readChannel(const Block& block, std::span<const std::uint8_t> bytes, int major) {
    Cursor c(bytes, block.start, block.end);
    std::size_t dataAt = 0;
    if (major >= 4) {
        const std::size_t chunk = c.u32();
        // 16 is the chunk size itself, two 4-byte lengths and two 2-byte types.
        if (chunk < 16 || chunk > block.end - block.start) {
            fail(QStringLiteral("invalid channel block at offset %1").arg(block.start));
        }
        dataAt = block.start + chunk;
    } else {
        dataAt = block.start + block.initialSize;
    }
    Channel channel;
    channel.compressedLength = c.u32();
    channel.uncompressedLength = c.u32();
    channel.bitmapType = c.u16();
    channel.channelType = c.u16();
    // A version 3 block may claim a first chunk shorter than the 12 bytes just read; the data then
    // starts right after those fields.
    c.seek(std::max(dataAt, c.pos()));
    // decodeChannel reads through a bare pointer and relies on this check to stay inside the file.
    if (channel.compressedLength > c.left()) {
        fail(QStringLiteral("the file is cut short inside channel data at offset %1").arg(c.pos()));
    }
    channel.data = c.pos();
    return channel;
}

// A layer's information chunk; nullopt for layers that hold no raster pixels to show.
std::optional<Layer> readLayerInfo(Cursor& c, int major) {
    Layer layer;
    // The chunk size is counted from its own first byte, so the position is taken before reading
    // it.
    const std::size_t chunkStart = c.pos();
    std::size_t chunkEnd = 0;
    if (major >= 4) {
        const std::size_t chunk = c.u32();
        if (chunk > c.end() - chunkStart) {
            fail(QStringLiteral("invalid layer at offset %1").arg(chunkStart));
        }
        chunkEnd = chunkStart + chunk;
        // Later versions store the name with a 2-byte length in front; version 3 reserves a fixed
        // 256 bytes.
        c.skip(c.u16()); // name
    } else {
        c.skip(256); // name
    }
    const std::uint8_t type = c.u8();
    c.rect();              // image rectangle
    layer.rect = c.rect(); // saved image rectangle: where the bitmap goes
    layer.opacity = c.u8();
    c.u8(); // blend mode
    const std::uint8_t flags = c.u8();
    c.skip(2);                   // transparency protected, link group
    c.skip(16 + 16 + 1 + 1 + 1); // mask rectangles, mask linked, disabled, inverted
    c.skip(2 + 5 * 8);           // blend ranges
    if (major <= 3) {
        c.skip(4); // bitmap and channel counts
    } else {
        // Steps over fields that a longer chunk may add at its end. If the chunk claims less than
        // was read, the cursor stays where it is.
        c.seek(std::max(chunkEnd, c.pos()));
    }
    // Version 3: 0 normal, 1 floating selection; later: 1 raster, 2 floating selection.
    const bool raster = major <= 3 ? type <= 1 : (type == 1 || type == 2);
    const bool visible = (flags & 1) != 0;
    // Dropped layers never reach the size checks in readPsp, so an empty or hidden layer cannot
    // make the file fail there.
    if (!raster || !visible || layer.rect.isEmpty() || layer.opacity == 0) {
        return std::nullopt;
    }
    return layer;
}

// Collects the drawable layers of one layer bank. Each layer block holds its information chunk,
// then the channel blocks; from version 4 on, extension blocks and a bitmap chunk may stand
// between them.
std::vector<Layer> readLayers(const Block& bank, std::span<const std::uint8_t> bytes, int major) {
    std::vector<Layer> layers;
    Cursor bankCursor(bytes, bank.start, bank.end);
    while (bankCursor.left() > 0) {
        const Block block = readBlock(bankCursor, major);
        // Moves past the block at once, so each `continue` below still advances and the loop ends.
        bankCursor.seek(block.end);
        if (block.id != kLayerBlock) {
            continue;
        }
        // A cursor of its own, limited to this layer, keeps a wrong size inside it from running
        // into the next layer.
        Cursor c(bytes, block.start, block.end);
        std::optional<Layer> layer = readLayerInfo(c, major);
        if (!layer) {
            continue;
        }
        if (major <= 3) {
            c.seek(std::max(block.start + block.initialSize, c.pos()));
        } else {
            // Extension blocks, then the bitmap chunk: its size, bitmap and channel counts.
            while (c.atBlockHeader()) {
                const Block extension = readBlock(c, major);
                c.seek(extension.end);
            }
            const std::size_t chunkStart = c.pos();
            const std::size_t chunk = c.u32();
            // The size includes its own 4 bytes; a smaller one would send the seek below
            // backwards.
            if (chunk < 4 || chunk > c.end() - chunkStart) {
                fail(QStringLiteral("invalid layer at offset %1").arg(chunkStart));
            }
            c.seek(chunkStart + chunk);
        }
        while (c.left() > 0) {
            const Block channelBlock = readBlock(c, major);
            c.seek(channelBlock.end);
            if (channelBlock.id == kChannelBlock) {
                layer->channels.push_back(readChannel(channelBlock, bytes, major));
            }
        }
        layers.push_back(std::move(*layer));
    }
    return layers;
}

// Bytes of one stored row of a channel.
std::size_t rowBytes(int width, int bits, std::size_t uncompressed, int height) {
    const std::size_t packed = (std::size_t(width) * std::size_t(bits) + 7) / 8;
    // With 10 one-bit pixels, packed is 2 bytes and padded is 4. At a height of 5, a stored length
    // of 20 selects 4-byte rows and other lengths select 2.
    const std::size_t padded = (packed + 3) / 4 * 4;
    // Rows are padded to four bytes where the stored length says so.
    return uncompressed == padded * std::size_t(height) ? padded : packed;
}

// Decompresses a channel into `out`, which has the exact size the picture needs.
void decodeChannel(const Channel& channel, std::span<const std::uint8_t> bytes,
                   Compression compression, std::vector<std::uint8_t>& out) {
    // `out` arrives filled with zeros, so data that ends early leaves the remaining samples at
    // zero instead of failing.
    const std::uint8_t* in = bytes.data() + channel.data;
    const std::size_t length = channel.compressedLength;
    switch (compression) {
    case kNone:
        std::memcpy(out.data(), in, std::min(length, out.size()));
        break;
    case kRle: {
        std::size_t pos = 0;
        std::size_t written = 0;
        while (pos < length && written < out.size()) {
            const unsigned count = in[pos++];
            // Counts above 128 repeat the next byte count - 128 times; the others announce that
            // many literal bytes. So 131, 7 gives 7, 7, 7, and 2, 7, 9 gives 7, 9.
            if (count > 128) {
                if (pos >= length) {
                    break;
                }
                const std::size_t run = std::min<std::size_t>(count - 128, out.size() - written);
                std::memset(out.data() + written, in[pos++], run);
                written += run;
            } else {
                const std::size_t run = std::min<std::size_t>(
                    std::min<std::size_t>(count, length - pos), out.size() - written);
                std::memcpy(out.data() + written, in + pos, run);
                written += run;
                // Advances by the full count even if fewer bytes were there to copy; pos then lies
                // past length and the loop ends.
                pos += count;
            }
        }
        break;
    }
    case kLz77: {
        z_stream stream{};
        if (inflateInit(&stream) != Z_OK) {
            fail(QStringLiteral("cannot start the decompressor"));
        }
        stream.next_in = const_cast<std::uint8_t*>(in);
        // zlib counts in 32-bit units here, so larger sizes are capped rather than silently cut by
        // the cast.
        stream.avail_in = uInt(std::min<std::size_t>(length, UINT32_MAX));
        stream.next_out = out.data();
        stream.avail_out = uInt(std::min<std::size_t>(out.size(), UINT32_MAX));
        const int result = inflate(&stream, Z_FINISH);
        // Released before the result is examined, because fail does not return.
        inflateEnd(&stream);
        // Z_BUF_ERROR means the input ran out or `out` is full. Both are accepted, keeping what
        // was decoded.
        if (result != Z_STREAM_END && result != Z_BUF_ERROR && result != Z_OK) {
            fail(QStringLiteral("channel data cannot be decompressed"));
        }
        break;
    }
    }
}

QImage decodeLayer(const Layer& layer, const Attributes& a, const std::array<QRgb, 256>& palette,
                   std::span<const std::uint8_t> bytes) {
    const int width = layer.rect.width();
    const int height = layer.rect.height();
    // Not premultiplied, so a mask can replace the alpha without disturbing the colours, whichever
    // channel comes first.
    QImage image(width, height, QImage::Format_ARGB32);
    if (image.isNull()) {
        fail(QStringLiteral("not enough memory for a layer of %1 x %2 pixels")
                 .arg(width)
                 .arg(height));
    }
    // Opaque to begin with: a layer without a mask channel stays fully covering, and colour
    // channels that are absent keep this value.
    image.fill(a.depth == 24 ? qRgb(0, 0, 0) : palette[0]);
    std::vector<std::uint8_t> data;
    for (const Channel& channel : layer.channels) {
        const bool mask = channel.bitmapType == kTransparencyMask;
        if (channel.bitmapType != kImageBitmap && !mask) {
            continue;
        }
        // Masks have 8 bits a pixel whatever the picture's depth.
        const int bits = (mask || a.depth == 24) ? 8 : a.depth;
        const std::size_t stride = rowBytes(width, bits, channel.uncompressedLength, height);
        // Clears the buffer for each channel, so a short one does not show remains of the one
        // before.
        data.assign(stride * std::size_t(height), 0);
        decodeChannel(channel, bytes, a.compression, data);
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* row = data.data() + std::size_t(y) * stride;
            auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < width; ++x) {
                if (mask) {
                    out[x] = (out[x] & 0x00FFFFFF) | (QRgb(row[x]) << 24);
                    continue;
                }
                // In 24-bit pictures each channel carries one colour: types 1, 2 and 3 are red,
                // green and blue. Other types change nothing.
                if (a.depth == 24) {
                    const int shift = channel.channelType == 1   ? 16
                                      : channel.channelType == 2 ? 8
                                      : channel.channelType == 3 ? 0
                                                                 : -1;
                    if (shift >= 0) {
                        out[x] = (out[x] & ~(QRgb(0xFF) << shift)) | (QRgb(row[x]) << shift);
                    }
                    continue;
                }
                unsigned index;
                if (bits == 8) {
                    index = row[x];
                } else if (bits == 4) {
                    // Two pixels share a byte, the even x in the high half.
                    index = (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
                } else {
                    // The leftmost pixel is the highest bit: x = 10 is bit 5 of byte 1.
                    index = (row[x >> 3] >> (7 - (x & 7))) & 1;
                }
                const QRgb colour = a.greyscale ? qRgb(index, index, index) : palette[index];
                // Keeps the alpha, which a mask channel may already have written.
                out[x] = (out[x] & 0xFF000000) | (colour & 0x00FFFFFF);
            }
        }
    }
    return image;
}

} // namespace

std::unique_ptr<Graphic> readPsp(const ReaderInput& input) {
    const std::span<const std::uint8_t> bytes = input.bytes;
    if (bytes.empty()) {
        fail(QStringLiteral("the file is empty"));
    }
    // Leaves out the terminating zero of the literal. The rest of the 32-byte signature field is
    // not compared.
    const std::size_t signatureLength = sizeof kSignature - 1;
    if (bytes.size() < signatureLength ||
        std::memcmp(bytes.data(), kSignature, signatureLength) != 0) {
        fail(QStringLiteral("the file does not start with the Paint Shop Pro signature"));
    }
    if (bytes.size() < kFileHeaderSize) {
        fail(QStringLiteral("the file is cut short inside its header"));
    }
    // Little-endian major version; the minor version after it is not used.
    const int major = bytes[32] | (bytes[33] << 8);
    if (major < 3) {
        fail(QStringLiteral("file format version %1 is not supported").arg(major));
    }

    Cursor cursor(bytes, kFileHeaderSize, bytes.size());
    std::optional<Attributes> attributes;
    std::array<QRgb, 256> palette;
    palette.fill(qRgb(0, 0, 0));
    std::vector<Layer> layers;
    while (cursor.left() > 0) {
        const Block block = readBlock(cursor, major);
        cursor.seek(block.end);
        // Until the attributes are known, only the image block is accepted; afterwards a block
        // with that id is ignored like other unused ones.
        if (!attributes) {
            if (block.id != kImageBlock) {
                fail(QStringLiteral("the general image attributes block is missing"));
            }
            attributes = readAttributes(block, bytes, major);
            checkPictureSize(kFormat, attributes->width, attributes->height);
        } else if (block.id == kColourBlock) {
            palette = readPalette(block, bytes, major);
        } else if (block.id == kLayerStartBlock) {
            // Only offsets are gathered here. Decoding waits until the loop is done, so a palette
            // stored after the layers still applies.
            layers = readLayers(block, bytes, major);
        }
    }
    if (!attributes) {
        fail(QStringLiteral("the file holds no picture"));
    }

    // Every channel must be able to hold its layer before anything is allocated.
    bool anyPixels = false;
    for (const Layer& layer : layers) {
        // A layer's rectangle is independent of the canvas and may be larger, so its size needs a
        // check of its own.
        checkPictureSize(kFormat, layer.rect.width(), layer.rect.height());
        for (const Channel& channel : layer.channels) {
            const bool mask = channel.bitmapType == kTransparencyMask;
            const int bits = (mask || attributes->depth == 24) ? 8 : attributes->depth;
            const std::uint64_t needed =
                (std::uint64_t(layer.rect.width()) * std::uint64_t(bits) + 7) / 8 *
                std::uint64_t(layer.rect.height());
            // Compares the best possible expansion with the packed size. A 1000 x 1000 layer at 8
            // bits needs 1,000,000 bytes, so an LZ77 channel must have at least 969 (969 x 1032 =
            // 1,000,008). For RLE the bound is 64, as two bytes give at most 127.
            if (std::uint64_t(channel.compressedLength) * kMaxExpansion[attributes->compression] <
                needed) {
                fail(QStringLiteral("the file is cut short: a channel of %1 bytes cannot hold a "
                                    "layer of %2 x %3 pixels")
                         .arg(channel.compressedLength)
                         .arg(layer.rect.width())
                         .arg(layer.rect.height()));
            }
            // A mask alone shows nothing, so at least one image channel is required.
            anyPixels = anyPixels || channel.bitmapType == kImageBitmap;
        }
    }
    if (!anyPixels) {
        fail(QStringLiteral("the file holds no visible raster layer"));
    }

    const int width = int(attributes->width);
    const int height = int(attributes->height);
    QImage canvas(width, height, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) {
        fail(QStringLiteral("not enough memory for a picture of %1 x %2 pixels")
                 .arg(width)
                 .arg(height));
    }
    canvas.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the canvas is moved out; an image must not be
        // moved while a painter is active on it.
        QPainter painter(&canvas);
        for (const Layer& layer : layers) {
            // Skips the decoding of layers that lie wholly outside; drawImage clips those that are
            // partly outside.
            if (!layer.rect.intersects(canvas.rect())) {
                continue;
            }
            const QImage pixels = decodeLayer(layer, *attributes, palette, bytes);
            painter.setOpacity(layer.opacity / 255.0);
            painter.drawImage(layer.rect.topLeft(), pixels);
        }
    }
    return std::make_unique<RasterGraphic>(GraphicKind::PaintShopPro, std::move(canvas));
}

} // namespace vellumark
