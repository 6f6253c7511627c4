#include "fixtures.h"

#include "error.h"
#include "formats/picture_container.h"

#include <QFile>
#include <gtest/gtest.h>
#include <stdexcept>

namespace fixtures {

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& data) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        qFatal("cannot write fixture %s", qPrintable(path));
    }
    return path;
}

QImage patternImage(int width, int height, QImage::Format format) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(x, y,
                           qRgb((x * 37 + y * 11) & 0xFF, (x * 5 + y * 71) & 0xFF,
                                (x * 101 + y * 3 + 17) & 0xFF));
        }
    }
    return image.convertToFormat(format);
}

QImage noiseImage(int width, int height, QImage::Format format, std::uint32_t seed) {
    QImage image(width, height, QImage::Format_RGB32);
    std::uint32_t state = seed ? seed : 1;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            line[x] = 0xFF000000u | (state & 0xFFFFFF);
        }
    }
    return image.convertToFormat(format);
}

void expectDamagedFileFails(vellumark::ReadPicture read, const QByteArray& file,
                            const QString& fileName, const char* prefix, const char* message) {
    try {
        read({bytesOf(file), {}});
        ADD_FAILURE() << "no error";
    } catch (const vellumark::Error& error) {
        if (message) {
            EXPECT_EQ(error.message(), QString::fromLatin1(message));
        } else {
            EXPECT_TRUE(error.message().startsWith(QLatin1String(prefix))) << error.what();
        }
    }
    vellumark::PictureContainer picture;
    picture.assignBitmap(QImage(3, 2, QImage::Format_BGR888));
    const vellumark::Graphic* before = picture.graphic();
    EXPECT_THROW(picture.loadFromBytes(bytesOf(file), fileName), vellumark::Error);
    EXPECT_EQ(picture.graphic(), before);
    EXPECT_EQ(picture.width(), 3);
}

const QImage& imageOf(const vellumark::Graphic& graphic) {
    const auto* raster = dynamic_cast<const vellumark::RasterGraphic*>(&graphic);
    if (!raster) {
        throw std::logic_error("not a raster graphic");
    }
    return raster->image();
}

std::uint32_t rgbAt(const QImage& image, int x, int y) {
    return image.pixel(x, y) & 0xFFFFFF;
}

QByteArray iccProfile(int extra) {
    const int size = 128 + 4 + 12 + extra;
    QByteArray icc(size, '\0');
    const auto put32 = [&](int at, quint32 v) {
        for (int i = 0; i < 4; ++i) {
            icc[at + i] = char(v >> (24 - 8 * i));
        }
    };
    put32(0, quint32(size));
    put32(8, 0x04300000);
    icc.replace(12, 4, "mntr");
    icc.replace(16, 4, "RGB ");
    icc.replace(20, 4, "XYZ ");
    icc.replace(36, 4, "acsp");
    put32(68, 0x0000F6D6); // the D50 white
    put32(72, 0x00010000);
    put32(76, 0x0000D32D);
    put32(128, 1);
    icc.replace(132, 4, "vmtk");
    put32(136, 144);
    put32(140, quint32(extra));
    for (int i = 0; i < extra; ++i) {
        icc[144 + i] = char(i * 7 + i / 256);
    }
    return icc;
}

} // namespace fixtures
