#include "formats/damage.h"
#include "formats/readers.h"

#include <QImage>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include <gif_lib.h>

namespace vellumark {

namespace {

constexpr char kFormat[] = "GIF";

struct MemoryReader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t offset;
    bool cutShort;
};

int readBytes(GifFileType* gif, GifByteType* out, int length) {
    auto& reader = *static_cast<MemoryReader*>(gif->UserData);
    if (length <= 0) {
        return 0;
    }
    const std::size_t count = std::min(std::size_t(length), reader.size - reader.offset);
    if (count < std::size_t(length)) {
        reader.cutShort = true;
    }
    std::memcpy(out, reader.data + reader.offset, count);
    reader.offset += count;
    return int(count);
}

struct GifCloser {
    void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};

[[noreturn]] void failGif(int errorCode, const MemoryReader& reader) {
    if (reader.cutShort) {
        failRead(kFormat, QStringLiteral("the file is cut short"));
    }
    const char* text = GifErrorString(errorCode);
    failRead(kFormat, text ? QString::fromLatin1(text)
                           : QStringLiteral("decoding failed (error %1)").arg(errorCode));
}

// The rows of a frame in the order the file stores them.
std::vector<int> storedRowOrder(int height, bool interlaced) {
    std::vector<int> order;
    order.reserve(std::size_t(height));
    if (!interlaced) {
        for (int y = 0; y < height; ++y) {
            order.push_back(y);
        }
        return order;
    }
    constexpr int kStart[] = {0, 4, 2, 1};
    constexpr int kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        for (int y = kStart[pass]; y < height; y += kStep[pass]) {
            order.push_back(y);
        }
    }
    return order;
}

// Colours as QRgb by index; transparent index alpha 0. Indices past the table are black.
std::array<QRgb, 256> paletteOf(const ColorMapObject* map, int transparentIndex) {
    std::array<QRgb, 256> palette;
    palette.fill(qRgb(0, 0, 0));
    if (map && map->Colors) {
        const int count = std::clamp(map->ColorCount, 0, 256);
        for (int i = 0; i < count; ++i) {
            const GifColorType& c = map->Colors[i];
            palette[std::size_t(i)] = qRgb(c.Red, c.Green, c.Blue);
        }
    } else {
        // A file without any colour table: black and white first, then a grey ramp.
        for (int i = 0; i < 256; ++i) {
            palette[std::size_t(i)] = qRgb(i, i, i);
        }
        palette[1] = qRgb(255, 255, 255);
    }
    if (transparentIndex >= 0 && transparentIndex < 256) {
        palette[std::size_t(transparentIndex)] = 0;
    }
    return palette;
}

// A fully transparent ARGB32 picture. Zeroed memory from calloc costs nothing until it is
// touched, so a huge logical screen around a small frame is not cleared up front.
QImage transparentImage(int width, int height) {
    const qsizetype bytesPerLine = qsizetype(width) * 4;
    void* pixels = std::calloc(std::size_t(bytesPerLine) * std::size_t(height), 1);
    if (!pixels) {
        return {};
    }
    return QImage(static_cast<uchar*>(pixels), width, height, bytesPerLine, QImage::Format_ARGB32,
                  std::free, pixels);
}

// The first frame as the rest of the reader needs it, whoever decodes its pixels.
struct Frame {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool interlaced = false;
    std::array<QRgb, 256> palette{};
};

// Decodes the next stored row of indices into `line`; false when the data ends or is
// damaged before the row is whole.
using RowSource = std::function<bool(std::vector<std::uint16_t>& line)>;

// The largest LZW minimum code size we decode: its first codes take 12 bits, the most
// the format allows.
constexpr int kMaxCodeSize = 11;

// LZW data with a minimum code size giflib refuses (9 to 11: indices of more than 8 bits
// into a table of at most 256 colours). It reads the data sub-blocks from `data`.
class WideLzw {
public:
    WideLzw(std::span<const std::uint8_t> data, int codeSize)
        : data_(data), codeSize_(codeSize), clear_(1 << codeSize) {
        reset();
    }

    // The next index, or -1 when the data ends or is damaged; cutShort() tells which.
    int next() {
        if (stackSize_ > 0) {
            return stack_[--stackSize_];
        }
        for (;;) {
            const int code = readCode();
            if (code < 0) {
                return -1;
            }
            if (code == clear_) {
                reset();
                continue;
            }
            if (code == clear_ + 1) {
                ended_ = true;
                return -1;
            }
            if (previous_ < 0) {
                if (code >= clear_) {
                    damaged_ = true;
                    return -1;
                }
                previous_ = code;
                first_ = code;
                return code;
            }
            int string = code;
            if (code > nextCode_ || (code == nextCode_ && nextCode_ >= kTableSize)) {
                damaged_ = true;
                return -1;
            }
            if (code == nextCode_) {
                // The code being defined: the previous string and its own first index.
                push(std::uint16_t(first_));
                string = previous_;
            }
            while (string >= clear_) {
                push(suffix_[std::size_t(string)]);
                string = prefix_[std::size_t(string)];
            }
            first_ = string;
            push(std::uint16_t(string));
            if (nextCode_ < kTableSize) {
                prefix_[std::size_t(nextCode_)] = std::uint16_t(previous_);
                suffix_[std::size_t(nextCode_)] = std::uint16_t(first_);
                ++nextCode_;
                if (nextCode_ == (1 << width_) && width_ < 12) {
                    ++width_;
                }
            }
            previous_ = code;
            return stack_[--stackSize_];
        }
    }

    bool cutShort() const { return !ended_ && !damaged_; }

private:
    static constexpr int kTableSize = 4096;

    void reset() {
        width_ = codeSize_ + 1;
        nextCode_ = clear_ + 2;
        previous_ = -1;
    }

    void push(std::uint16_t index) {
        // A string is never longer than the table, so the stack cannot overflow.
        stack_[std::size_t(stackSize_++)] = index;
    }

    int readByte() {
        while (blockLeft_ == 0) {
            if (position_ >= data_.size()) {
                return -1;
            }
            blockLeft_ = data_[position_++];
            if (blockLeft_ == 0) {
                ended_ = true; // the block terminator before the end code
                return -1;
            }
        }
        if (position_ >= data_.size()) {
            return -1;
        }
        --blockLeft_;
        return data_[position_++];
    }

    int readCode() {
        while (bitCount_ < width_) {
            const int byte = readByte();
            if (byte < 0) {
                return -1;
            }
            bits_ |= std::uint32_t(byte) << bitCount_;
            bitCount_ += 8;
        }
        const int code = int(bits_ & ((1u << width_) - 1));
        bits_ >>= width_;
        bitCount_ -= width_;
        return code;
    }

    std::span<const std::uint8_t> data_;
    std::size_t position_ = 0;
    unsigned blockLeft_ = 0;
    std::uint32_t bits_ = 0;
    int bitCount_ = 0;
    int codeSize_;
    int clear_;
    int width_ = 0;
    int nextCode_ = 0;
    int previous_ = -1;
    int first_ = 0;
    bool ended_ = false;
    bool damaged_ = false;
    std::array<std::uint16_t, kTableSize> prefix_{};
    std::array<std::uint16_t, kTableSize> suffix_{};
    std::array<std::uint16_t, kTableSize + 1> stack_{};
    int stackSize_ = 0;
};

std::uint16_t readU16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint16_t(bytes[at] | (bytes[at + 1] << 8));
}

// Reads the image descriptor at `at` (just after its separator) when its LZW data starts
// with a minimum code size giflib refuses; nothing for any other image, whose failure
// stays giflib's to report.
std::optional<std::size_t> wideCodeData(std::span<const std::uint8_t> bytes, std::size_t at,
                                        int& codeSize) {
    if (at + 9 > bytes.size()) {
        return std::nullopt;
    }
    const std::uint8_t flags = bytes[at + 8];
    std::size_t data = at + 9;
    if (flags & 0x80) {
        data += 3 * (std::size_t(2) << (flags & 0x07));
    }
    if (data >= bytes.size() || bytes[data] <= 8) {
        return std::nullopt;
    }
    codeSize = bytes[data];
    return data + 1;
}

} // namespace

std::unique_ptr<Graphic> readGif(const ReaderInput& input) {
    MemoryReader reader{input.bytes.data(), input.bytes.size(), 0, false};
    int openError = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, readBytes, &openError));
    if (!gif) {
        failGif(openError, reader);
    }

    // Only what comes before the first image counts; later frames are never read.
    int transparentIndex = -1;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) {
            failGif(gif->Error, reader);
        }
        if (record == IMAGE_DESC_RECORD_TYPE) {
            break;
        }
        if (record == TERMINATE_RECORD_TYPE) {
            failRead(kFormat, QStringLiteral("the file holds no image"));
        }
        if (record != EXTENSION_RECORD_TYPE) {
            failRead(kFormat, QStringLiteral("unexpected block in the file"));
        }
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) {
            failGif(gif->Error, reader);
        }
        if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
            transparentIndex = (block[1] & 0x01) ? block[4] : -1;
        } else if (code == PLAINTEXT_EXT_FUNC_CODE) {
            transparentIndex = -1; // that control block belonged to the text
        }
        while (block) {
            if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
                failGif(gif->Error, reader);
            }
        }
    }
    const std::size_t descriptorAt = reader.offset;
    Frame frame;
    RowSource nextRow;
    std::optional<WideLzw> wide;
    std::vector<GifPixelType> narrow;
    std::size_t rowsAsked = 0;
    std::size_t rowCount = 0;
    if (DGifGetImageDesc(gif.get()) == GIF_OK) {
        const GifImageDesc& desc = gif->Image;
        frame = {desc.Left,
                 desc.Top,
                 desc.Width,
                 desc.Height,
                 desc.Interlace != 0,
                 paletteOf(desc.ColorMap ? desc.ColorMap : gif->SColorMap, transparentIndex)};
        narrow.assign(std::size_t(std::max(desc.Width, 0)), 0);
        nextRow = [&](std::vector<std::uint16_t>& line) {
            const int width = frame.width;
            const bool last = ++rowsAsked == rowCount;
            bool decoded = false;
            if (!last || width < 2) {
                decoded = DGifGetLine(gif.get(), narrow.data(), width) == GIF_OK;
            } else if (DGifGetLine(gif.get(), narrow.data(), width - 1) == GIF_OK) {
                // After the last pixel giflib reads on to the end of the pixel data, and a
                // file cut short there fails that pixel. Decoded alone, it costs one pixel.
                narrow[std::size_t(width) - 1] = narrow[std::size_t(width) - 2];
                DGifGetLine(gif.get(), &narrow[std::size_t(width) - 1], 1);
                decoded = true;
            }
            std::copy(narrow.begin(), narrow.end(), line.begin());
            return decoded;
        };
    } else {
        // giflib refuses LZW minimum code sizes above 8; some encoders write 9 to 11 and
        // other viewers show those files, so such data is decoded here.
        int codeSize = 0;
        const std::optional<std::size_t> data = wideCodeData(input.bytes, descriptorAt, codeSize);
        if (!data) {
            failGif(gif->Error, reader);
        }
        if (codeSize > kMaxCodeSize) {
            failRead(kFormat, QStringLiteral("the LZW code size %1 is invalid").arg(codeSize));
        }
        const std::span<const std::uint8_t> d = input.bytes.subspan(descriptorAt);
        const std::uint8_t flags = d[8];
        ColorMapObject local{};
        std::vector<GifColorType> colours;
        if (flags & 0x80) {
            const int count = 2 << (flags & 0x07);
            for (int i = 0; i < count; ++i) {
                const std::size_t at = 9 + 3 * std::size_t(i);
                colours.push_back({d[at], d[at + 1], d[at + 2]});
            }
            local.ColorCount = count;
            local.Colors = colours.data();
        }
        frame = {readU16(d, 0),
                 readU16(d, 2),
                 readU16(d, 4),
                 readU16(d, 6),
                 (flags & 0x40) != 0,
                 paletteOf((flags & 0x80) ? &local : gif->SColorMap, transparentIndex)};
        wide.emplace(input.bytes.subspan(*data), codeSize);
        nextRow = [&](std::vector<std::uint16_t>& line) {
            for (std::uint16_t& index : line) {
                const int value = wide->next();
                if (value < 0) {
                    return false;
                }
                index = std::uint16_t(value);
            }
            return true;
        };
    }
    // Indices past the colour table show black.
    auto colourOf = [&](std::uint16_t index) {
        return index < 256 ? frame.palette[index] : qRgb(0, 0, 0);
    };

    checkPictureSize(kFormat, frame.width, frame.height);
    // A frame reaching past the logical screen enlarges it rather than losing pixels.
    const int width = std::max(gif->SWidth, frame.left + frame.width);
    const int height = std::max(gif->SHeight, frame.top + frame.height);
    checkPictureSize(kFormat, width, height);
    const bool coversScreen =
        frame.left == 0 && frame.top == 0 && frame.width == width && frame.height == height;
    const bool withAlpha = transparentIndex >= 0 || !coversScreen;

    QImage image =
        withAlpha ? transparentImage(width, height) : QImage(width, height, QImage::Format_BGR888);
    if (image.isNull()) {
        failRead(kFormat, QStringLiteral("not enough memory for a picture of %1 x %2 pixels")
                              .arg(width)
                              .arg(height));
    }

    const std::vector<int> order = storedRowOrder(frame.height, frame.interlaced);
    rowCount = order.size();
    std::vector<std::uint16_t> line(std::size_t(frame.width), 0);
    std::size_t rowsDone = 0;
    for (; rowsDone < order.size(); ++rowsDone) {
        if (!nextRow(line)) {
            break;
        }
        uchar* row = image.scanLine(frame.top + order[rowsDone]);
        if (withAlpha) {
            QRgb* out = reinterpret_cast<QRgb*>(row) + frame.left;
            for (int x = 0; x < frame.width; ++x) {
                out[x] = colourOf(line[std::size_t(x)]);
            }
        } else {
            uchar* out = row + std::size_t(frame.left) * 3;
            for (int x = 0; x < frame.width; ++x, out += 3) {
                const QRgb colour = colourOf(line[std::size_t(x)]);
                out[0] = uchar(qBlue(colour));
                out[1] = uchar(qGreen(colour));
                out[2] = uchar(qRed(colour));
            }
        }
    }

    if (rowsDone < order.size()) {
        // Damaged or missing pixel data: keep the rows that arrived, the rest transparent.
        if (rowsDone == 0) {
            if (!wide) {
                failGif(gif->Error, reader);
            }
            failRead(kFormat, wide->cutShort() ? QStringLiteral("the file is cut short")
                                               : QStringLiteral("the pixel data is damaged"));
        }
        if (!withAlpha) {
            image = image.convertToFormat(QImage::Format_ARGB32);
            if (image.isNull()) {
                failRead(kFormat, QStringLiteral("not enough memory for a picture of %1 x %2 "
                                                 "pixels")
                                      .arg(width)
                                      .arg(height));
            }
        }
        for (std::size_t i = rowsDone; i < order.size(); ++i) {
            QRgb* out = reinterpret_cast<QRgb*>(image.scanLine(frame.top + order[i])) + frame.left;
            std::fill(out, out + frame.width, QRgb(0));
        }
        reportDamage(kFormat, QStringLiteral("%1: %2 of its %3 rows are missing and shown "
                                             "transparent")
                                  .arg(wide && wide->cutShort()
                                           ? QStringLiteral("the file is cut short")
                                           : QStringLiteral("the pixel data is damaged"))
                                  .arg(qulonglong(order.size() - rowsDone))
                                  .arg(qulonglong(order.size())));
    }
    return std::make_unique<RasterGraphic>(GraphicKind::Gif, std::move(image));
}

} // namespace vellumark
