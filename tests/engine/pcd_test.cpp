#include "error.h"
#include "fixtures.h"
#include "formats/picture_container.h"
#include "formats/readers.h"

#include <QByteArray>
#include <QImage>
#include <functional>
#include <gtest/gtest.h>

using namespace vellumark;

namespace {

constexpr int kBaseAt = 0x30000;
constexpr int kPairBytes = 768 * 3;

struct Ycc {
    int luma;
    int chroma1;
    int chroma2;
};

// An image pack built from the format's definition: "PCD_IPI" in the second 2 KB sector
// and the base image at 0x30000, each pair of rows as two luma rows and the two chroma rows
// at half width. `ycc` gives the samples of a pixel; chroma is taken at even coordinates.
QByteArray makePcd(const std::function<Ycc(int x, int y)>& ycc) {
    QByteArray file(kBaseAt + 256 * kPairBytes, '\0');
    file.replace(2048, 7, "PCD_IPI");
    for (int y = 0; y < 512; y += 2) {
        const int pair = kBaseAt + (y / 2) * kPairBytes;
        for (int row = 0; row < 2; ++row) {
            for (int x = 0; x < 768; ++x) {
                file[pair + row * 768 + x] = char(ycc(x, y + row).luma);
            }
        }
        for (int x = 0; x < 384; ++x) {
            const Ycc c = ycc(2 * x, y);
            file[pair + 1536 + x] = char(c.chroma1);
            file[pair + 1920 + x] = char(c.chroma2);
        }
    }
    return file;
}

TEST(PcdReader, BaseImageConvertsFromPhotoYcc) {
    const QByteArray file = makePcd([](int x, int y) {
        if (x < 2 && y < 2) {
            return Ycc{100, 200, 137}; // strong blue chroma over the 2 x 2 block
        }
        if (x >= 700) {
            return Ycc{200, 156, 137}; // brighter than white: clamped
        }
        if (y >= 500) {
            return Ycc{0, 156, 137};
        }
        return Ycc{180, 156, 137}; // neutral chroma: a grey
    });
    PictureContainer picture;
    picture.loadFromBytes(fixtures::bytesOf(file), "IMG0001.PCD");
    ASSERT_EQ(picture.graphic()->kind(), GraphicKind::PhotoCd);
    const QImage& image = fixtures::imageOf(*picture.graphic());
    ASSERT_EQ(image.size(), QSize(768, 512));
    EXPECT_EQ(image.format(), QImage::Format_BGR888);
    // L = 1.3584 Y; blue = L + 2.2179 (C1 - 156); green = L - 0.194 * that.
    EXPECT_EQ(fixtures::rgbAt(image, 0, 0), 0x8875E9u);
    EXPECT_EQ(fixtures::rgbAt(image, 1, 1), 0x8875E9u);
    EXPECT_EQ(fixtures::rgbAt(image, 2, 0), 0xF5F5F5u);
    EXPECT_EQ(fixtures::rgbAt(image, 0, 2), 0xF5F5F5u);
    EXPECT_EQ(fixtures::rgbAt(image, 767, 10), 0xFFFFFFu);
    EXPECT_EQ(fixtures::rgbAt(image, 300, 511), 0x000000u);
}

TEST(PcdReader, RedChromaRaisesRed) {
    const QByteArray file = makePcd([](int, int) { return Ycc{100, 156, 180}; });
    const QImage image = fixtures::imageOf(*readPcd({fixtures::bytesOf(file), {}}));
    // C2 = 1.8215 * 43 = 78.3: red 214.2, green 135.8 - 0.509 * 78.3 = 96.0, blue 135.8.
    EXPECT_EQ(fixtures::rgbAt(image, 400, 300), 0xD66088u);
}

std::vector<fixtures::DamagedFile> damagedPcds() {
    using fixtures::cutAt;
    return {
        {"Empty", cutAt(0), "Photo CD: the file is empty"},
        {"BeforeSignature", cutAt(2050), "Photo CD: the file is not a Photo CD image pack"},
        {"NoSignature",
         [](QByteArray file) {
             file[2048] = 'X';
             return file;
         },
         "Photo CD: the file is not a Photo CD image pack"},
        {"InsideBaseImage", cutAt(kBaseAt + 1000),
         "Photo CD: the file is cut short: the base image needs 786432 bytes, 197608 are "
         "present"},
        {"LastRowMissing", [](QByteArray file) { return file.left(file.size() - 1); }, nullptr},
    };
}

class PcdDamageTest : public ::testing::TestWithParam<fixtures::DamagedFile> {};

TEST_P(PcdDamageTest, FailsWithAPhotoCdMessageAndKeepsTheContainer) {
    const QByteArray file = GetParam().damage(makePcd([](int, int) { return Ycc{90, 156, 137}; }));
    fixtures::expectDamagedFileFails(readPcd, file, "damaged.pcd",
                                     "Photo CD: ", GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Damage, PcdDamageTest, ::testing::ValuesIn(damagedPcds()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
