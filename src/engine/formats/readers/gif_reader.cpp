#include "formats/readers.h"

#include <QImage>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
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
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
        failGif(gif->Error, reader);
    }

    const GifImageDesc& frame = gif->Image;
    checkPictureSize(kFormat, frame.Width, frame.Height);
    // A frame reaching past the logical screen enlarges it rather than losing pixels.
    const int width = std::max(gif->SWidth, frame.Left + frame.Width);
    const int height = std::max(gif->SHeight, frame.Top + frame.Height);
    checkPictureSize(kFormat, width, height);
    const bool coversScreen =
        frame.Left == 0 && frame.Top == 0 && frame.Width == width && frame.Height == height;
    const bool withAlpha = transparentIndex >= 0 || !coversScreen;

    const std::array<QRgb, 256> palette =
        paletteOf(frame.ColorMap ? frame.ColorMap : gif->SColorMap, transparentIndex);

    QImage image =
        withAlpha ? transparentImage(width, height) : QImage(width, height, QImage::Format_BGR888);
    if (image.isNull()) {
        failRead(kFormat, QStringLiteral("not enough memory for a picture of %1 x %2 pixels")
                              .arg(width)
                              .arg(height));
    }

    const std::vector<int> order = storedRowOrder(frame.Height, frame.Interlace);
    std::vector<GifPixelType> line(std::size_t(frame.Width), 0);
    std::size_t rowsDone = 0;
    for (; rowsDone < order.size(); ++rowsDone) {
        bool decoded = false;
        if (rowsDone + 1 < order.size() || frame.Width < 2) {
            decoded = DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_OK;
        } else if (DGifGetLine(gif.get(), line.data(), frame.Width - 1) == GIF_OK) {
            // After the last pixel giflib reads on to the end of the pixel data, and a file
            // cut short there fails that pixel. Decoded alone, it costs one pixel at most.
            line[std::size_t(frame.Width) - 1] = line[std::size_t(frame.Width) - 2];
            DGifGetLine(gif.get(), &line[std::size_t(frame.Width) - 1], 1);
            decoded = true;
        }
        if (!decoded) {
            break;
        }
        uchar* row = image.scanLine(frame.Top + order[rowsDone]);
        if (withAlpha) {
            QRgb* out = reinterpret_cast<QRgb*>(row) + frame.Left;
            for (int x = 0; x < frame.Width; ++x) {
                out[x] = palette[line[std::size_t(x)]];
            }
        } else {
            uchar* out = row + std::size_t(frame.Left) * 3;
            for (int x = 0; x < frame.Width; ++x, out += 3) {
                const QRgb colour = palette[line[std::size_t(x)]];
                out[0] = uchar(qBlue(colour));
                out[1] = uchar(qGreen(colour));
                out[2] = uchar(qRed(colour));
            }
        }
    }

    if (rowsDone < order.size()) {
        // Damaged or missing pixel data: keep the rows that arrived, the rest transparent.
        if (rowsDone == 0) {
            failGif(gif->Error, reader);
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
            QRgb* out = reinterpret_cast<QRgb*>(image.scanLine(frame.Top + order[i])) + frame.Left;
            std::fill(out, out + frame.Width, QRgb(0));
        }
    }
    return std::make_unique<RasterGraphic>(GraphicKind::Gif, std::move(image));
}

} // namespace vellumark
