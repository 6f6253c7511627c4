// Encoding a big picture in two parts on two threads must give the file one pass gives.
#include "formats/jpeg/jpeg_join.h"
#include "formats/writers.h"

#include <QImage>
#include <QRandomGenerator>
#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

using namespace vellumark;

namespace {

std::vector<std::uint8_t> onePass(const QImage& image) {
    std::vector<std::uint8_t> file;
    writeJpegInOnePass(image, [&file](const char* data, qsizetype size) {
        file.insert(file.end(), data, data + size);
    });
    return file;
}

enum class Content { Noise, White, Black, Gradient, Stripes };

QImage picture(int width, int height, Content content, QImage::Format format, quint32 seed) {
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            switch (content) {
            case Content::Noise:
                line[x] = random.generate() | 0xFF000000u;
                break;
            case Content::White:
                line[x] = 0xFFFFFFFFu;
                break;
            case Content::Black:
                line[x] = 0xFF000000u;
                break;
            case Content::Gradient:
                line[x] = qRgb(x * 255 / width, y * 255 / height, (x + y) & 0xFF);
                break;
            case Content::Stripes:
                line[x] = ((x / 3 + y / 5) & 1) ? 0xFFFF00FFu : 0xFF00FF00u;
                break;
            }
        }
    }
    return image.convertToFormat(format);
}

// The parts the writer encodes, cut at a row of MCUs, joined.
std::optional<std::vector<std::uint8_t>> joined(const QImage& image, int split) {
    const int rows = (image.height() + 15) / 16;
    auto part = [&](int firstRow) {
        const int first = firstRow * 16;
        return jpeg::splitScan(
            onePass(image.copy(0, first, image.width(), image.height() - first)));
    };
    const std::optional<jpeg::ScanBits> top = jpeg::splitScan(
        onePass(image.copy(0, 0, image.width(), std::min(split * 16, image.height()))),
        jpeg::Stuffing::Keep);
    const std::optional<jpeg::ScanBits> bottom = part(split - 2);
    const std::optional<jpeg::ScanBits> last = part(rows - 2);
    if (!top || !bottom || !last) {
        ADD_FAILURE() << "a part does not split";
        return std::nullopt;
    }
    std::vector<std::uint8_t> file;
    if (!jpeg::joinScans(*top, *bottom, *last, image.height(),
                         [&file](const std::uint8_t* data, std::size_t size) {
                             file.insert(file.end(), data, data + size);
                         })) {
        return std::nullopt;
    }
    return file;
}

} // namespace

TEST(JpegJoin, JoinedPartsAreTheFileOfOnePass) {
    struct Case {
        int width;
        int height;
        Content content;
        QImage::Format format;
    };
    // Odd sides leave part-filled MCUs at the right and bottom; noise fills blocks up to
    // their last coefficient and puts 0xFF bytes everywhere in the coded data.
    const Case cases[] = {
        {16, 64, Content::Noise, QImage::Format_BGR888},
        {17, 65, Content::Noise, QImage::Format_RGB32},
        {301, 77, Content::Noise, QImage::Format_BGR888},
        {40, 130, Content::Gradient, QImage::Format_RGB32},
        {33, 97, Content::Stripes, QImage::Format_BGR888},
        {64, 64, Content::White, QImage::Format_BGR888},
        {50, 90, Content::Black, QImage::Format_RGB32},
    };
    for (const Case& c : cases) {
        const int rows = (c.height + 15) / 16;
        for (quint32 seed = 1; seed <= (c.content == Content::Noise ? 6u : 1u); ++seed) {
            const QImage image = picture(c.width, c.height, c.content, c.format, seed);
            const std::vector<std::uint8_t> whole = onePass(image);
            for (int split = 2; split <= rows; ++split) {
                SCOPED_TRACE(testing::Message()
                             << c.width << " x " << c.height << " content " << int(c.content)
                             << " seed " << seed << " split " << split);
                const std::optional<std::vector<std::uint8_t>> file = joined(image, split);
                ASSERT_TRUE(file.has_value());
                EXPECT_EQ(*file, whole);
            }
        }
    }
}

TEST(JpegJoin, BigPicturesAreWrittenAsOnePassWritesThem) {
    for (const auto& [width, height, content] :
         {std::tuple{1024, 1024, Content::Noise}, std::tuple{1003, 1049, Content::Gradient},
          std::tuple{2000, 530, Content::Stripes}}) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        const QImage image = picture(width, height, content, QImage::Format_RGB32, 7);
        ASSERT_TRUE(joined(image, (height + 15) / 32).has_value());
        EXPECT_EQ(QByteArray(encodeJpeg(image)),
                  QByteArray(reinterpret_cast<const char*>(onePass(image).data()),
                             qsizetype(onePass(image).size())));
    }
}

TEST(JpegJoin, FilesOtherThanOneBaselineScanAreNotSplit) {
    const std::vector<std::uint8_t> good =
        onePass(picture(40, 40, Content::Noise, QImage::Format_RGB32, 3));
    ASSERT_TRUE(jpeg::splitScan(std::vector<std::uint8_t>(good)).has_value());
    auto changed = [&good](auto change) {
        std::vector<std::uint8_t> file = good;
        change(file);
        return file;
    };
    auto markerAt = [&good](std::uint8_t marker) {
        for (std::size_t i = 0; i + 1 < good.size(); ++i) {
            if (good[i] == 0xFF && good[i + 1] == marker) {
                return i;
            }
        }
        ADD_FAILURE() << "no marker " << int(marker);
        return std::size_t(0);
    };
    const std::size_t frame = markerAt(0xC0);
    const std::size_t scan = markerAt(0xDA);
    const std::size_t data = scan + 2 + (std::size_t(good[scan + 2]) << 8) + good[scan + 3];
    const std::vector<std::uint8_t> bad[] = {
        {},
        changed([](auto& f) { f.resize(f.size() - 2); }),   // no end marker
        changed([](auto& f) { f[0] = 0; }),                 // no start marker
        changed([frame](auto& f) { f[frame + 1] = 0xC2; }), // progressive
        changed([data](auto& f) {
            f.insert(f.begin() + long(data) + 5, {0xFF, 0xD0});
        }),
        changed([data](auto& f) { f.insert(f.begin() + long(data), {0xFF}); }), // bare 0xFF
        changed([scan](auto& f) {
            f.insert(f.begin() + long(scan), {0xFF, 0xDD, 0, 4, 0, 1});
        }),
        changed([scan](auto& f) { f[scan + 4] = 1; }),    // one component
        changed([](auto& f) { f.resize(f.size() / 3); }), // cut short
    };
    for (std::size_t i = 0; i < std::size(bad); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(jpeg::splitScan(std::vector<std::uint8_t>(bad[i])).has_value());
    }
}

TEST(JpegJoin, PartsOfDifferentPicturesAreNotJoined) {
    const QImage image = picture(48, 96, Content::Noise, QImage::Format_RGB32, 5);
    const QImage wider = picture(56, 96, Content::Noise, QImage::Format_RGB32, 5);
    const std::optional<jpeg::ScanBits> top =
        jpeg::splitScan(onePass(image.copy(0, 0, 48, 48)), jpeg::Stuffing::Keep);
    const std::optional<jpeg::ScanBits> bottom =
        jpeg::splitScan(onePass(image.copy(0, 16, 48, 80)));
    const std::optional<jpeg::ScanBits> last = jpeg::splitScan(onePass(image.copy(0, 64, 48, 32)));
    const std::optional<jpeg::ScanBits> otherLast =
        jpeg::splitScan(onePass(wider.copy(0, 64, 56, 32)));
    ASSERT_TRUE(top && bottom && last && otherLast);
    auto nothing = [](const std::uint8_t*, std::size_t) { ADD_FAILURE() << "bytes written"; };
    EXPECT_FALSE(jpeg::joinScans(*top, *bottom, *otherLast, 96, nothing));
    EXPECT_FALSE(jpeg::joinScans(*top, *bottom, *last, 0, nothing));
    // The last rows from the middle of the picture: their padding does not match.
    const std::optional<jpeg::ScanBits> middle =
        jpeg::splitScan(onePass(image.copy(0, 32, 48, 48)));
    ASSERT_TRUE(middle);
    EXPECT_FALSE(jpeg::joinScans(*top, *bottom, *middle, 96, nothing));
}
