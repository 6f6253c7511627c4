#include "error.h"
#include "fixtures.h"
#include "formats/picture_container.h"
#include "formats/readers.h"

#include <QByteArray>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <vector>

using namespace vellumark;

namespace {

void appendU16(QByteArray& out, unsigned value) {
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) {
        out.append(char(v));
    }
    return out;
}

// A CUT file: width, height, a reserved word, then one record a line: its length and its
// runs (0x80 | n then a byte repeated n times, or n then n bytes, 0 ending the line).
QByteArray makeCut(int width, int height, const std::vector<QByteArray>& lines) {
    QByteArray file;
    appendU16(file, unsigned(width));
    appendU16(file, unsigned(height));
    appendU16(file, 0);
    for (const QByteArray& line : lines) {
        appendU16(file, unsigned(line.size()));
        file += line;
    }
    return file;
}

// A 4 x 3 picture of indices 0 to 3 and 200, using runs, literals and both line ends.
QByteArray sampleCut() {
    return makeCut(4, 3,
                   {bytes({0x84, 2, 0x00}),               // 2 2 2 2
                    bytes({0x02, 1, 3, 0x82, 200, 0x80}), // 1 3 200 200
                    bytes({0x01, 3, 0x00})});             // 3, then index 0 to the end
}

// A palette file: the 40-byte "AH" header, then red, green and blue words for each entry,
// never across a 512-byte block.
QByteArray makePalette(const std::vector<std::array<unsigned, 3>>& entries, unsigned maximum) {
    QByteArray file("AH");
    appendU16(file, 0xE3);                         // version
    appendU16(file, 0);                            // size
    file.append('P');                              // palette file
    file.append('\0');                             // subtype
    appendU16(file, 0);                            // board
    appendU16(file, 0);                            // graphics mode
    appendU16(file, unsigned(entries.size() - 1)); // highest index
    appendU16(file, maximum);
    appendU16(file, maximum);
    appendU16(file, maximum);
    file.append("Dr. Halo");
    file.append(QByteArray(12, '\0'));
    for (const auto& entry : entries) {
        if (file.size() % 512 > 506) {
            file.append(QByteArray(512 - file.size() % 512, '\0'));
        }
        for (unsigned value : entry) {
            appendU16(file, value);
        }
    }
    return file;
}

TEST(CutReader, WithoutAPaletteIndicesAreGreyLevels) {
    const auto graphic = readCut({fixtures::bytesOf(sampleCut()), {}});
    EXPECT_EQ(graphic->kind(), GraphicKind::DrHalo);
    const QImage& image = fixtures::imageOf(*graphic);
    ASSERT_EQ(image.size(), QSize(4, 3));
    const std::vector<std::vector<unsigned>> indices = {
        {2, 2, 2, 2}, {1, 3, 200, 200}, {3, 0, 0, 0}};
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            const unsigned i = indices[std::size_t(y)][std::size_t(x)];
            EXPECT_EQ(fixtures::rgbAt(image, x, y), i * 0x010101u) << x << "," << y;
        }
    }
}

TEST(CutReader, ThePaletteBesideThePictureGivesTheColours) {
    QTemporaryDir dir;
    // Six-bit values, as VGA palettes have them, scaled to eight bits.
    std::vector<std::array<unsigned, 3>> entries(201, {0, 0, 0});
    entries[1] = {63, 0, 0};
    entries[2] = {0, 63, 21};
    entries[3] = {0, 0, 63};
    entries[200] = {63, 63, 63};
    fixtures::writeFile(dir, "photo.pal", makePalette(entries, 63));
    const QString path = fixtures::writeFile(dir, "photo.cut", sampleCut());
    PictureContainer picture;
    picture.loadFromFile(path);
    const QImage& image = fixtures::imageOf(*picture.graphic());
    EXPECT_EQ(fixtures::rgbAt(image, 0, 0), 0x00FF55u);
    EXPECT_EQ(fixtures::rgbAt(image, 0, 1), 0xFF0000u);
    EXPECT_EQ(fixtures::rgbAt(image, 1, 1), 0x0000FFu);
    EXPECT_EQ(fixtures::rgbAt(image, 2, 1), 0xFFFFFFu);
    EXPECT_EQ(fixtures::rgbAt(image, 1, 2), 0x000000u);
}

TEST(CutReader, PaletteNameMayDifferInLetterCase) {
    QTemporaryDir dir;
    std::vector<std::array<unsigned, 3>> entries(4, {0, 0, 0});
    entries[2] = {255, 128, 0};
    fixtures::writeFile(dir, "LOGO.PAL", makePalette(entries, 255));
    const QString path = fixtures::writeFile(dir, "LOGO.cut", sampleCut());
    PictureContainer picture;
    picture.loadFromFile(path);
    EXPECT_EQ(fixtures::rgbAt(fixtures::imageOf(*picture.graphic()), 3, 0), 0xFF8000u);
}

TEST(CutReader, PaletteEntriesSkipTheEndsOfBlocks) {
    QTemporaryDir dir;
    // Entry 78 would cross the first block's end and starts at byte 512 instead.
    std::vector<std::array<unsigned, 3>> entries(100);
    for (unsigned i = 0; i < entries.size(); ++i) {
        entries[i] = {i, 255 - i, 7};
    }
    const QByteArray palette = makePalette(entries, 255);
    ASSERT_EQ(palette[512], char(78));
    fixtures::writeFile(dir, "blocks.pal", palette);
    const QString path =
        fixtures::writeFile(dir, "blocks.cut", makeCut(3, 1, {bytes({0x03, 77, 78, 99, 0})}));
    PictureContainer picture;
    picture.loadFromFile(path);
    const QImage& image = fixtures::imageOf(*picture.graphic());
    EXPECT_EQ(fixtures::rgbAt(image, 0, 0), 0x4DB207u);
    EXPECT_EQ(fixtures::rgbAt(image, 1, 0), 0x4EB107u);
    EXPECT_EQ(fixtures::rgbAt(image, 2, 0), 0x639C07u);
}

TEST(CutReader, AFileThatIsNoPaletteLeavesGreyLevels) {
    QTemporaryDir dir;
    fixtures::writeFile(dir, "odd.pal", "JASC-PAL\r\n0100\r\n");
    const QString path = fixtures::writeFile(dir, "odd.cut", sampleCut());
    PictureContainer picture;
    picture.loadFromFile(path);
    EXPECT_EQ(fixtures::rgbAt(fixtures::imageOf(*picture.graphic()), 0, 0), 0x020202u);
}

std::vector<fixtures::DamagedFile> damagedCuts() {
    using fixtures::cutAt;
    return {
        {"Empty", cutAt(0), "Dr. Halo CUT: the file is empty"},
        {"InsideHeader", cutAt(4), "Dr. Halo CUT: the file is cut short inside its header"},
        {"HeaderOnly", cutAt(6),
         "Dr. Halo CUT: the file is cut short: 0 bytes cannot hold 3 lines of 4 pixels"},
        {"InsideLastLine", [](QByteArray file) { return file.left(file.size() - 1); },
         "Dr. Halo CUT: the file is cut short inside line 2"},
        {"LineLengthPastTheEnd",
         [](QByteArray file) {
             file[6] = char(0xFF);
             return file;
         },
         "Dr. Halo CUT: the file is cut short inside line 0"},
        {"HugeDimensions",
         [](QByteArray file) {
             file[0] = file[1] = file[2] = file[3] = char(0xFF);
             return file;
         },
         "Dr. Halo CUT: picture of 65535 x 65535 pixels is too large to open"},
        {"MoreLinesThanTheDataHolds",
         [](QByteArray file) {
             file[3] = char(0x40);
             return file;
         },
         "Dr. Halo CUT: the file is cut short: 18 bytes cannot hold 16387 lines of 4 pixels"},
        {"ZeroWidth",
         [](QByteArray file) {
             file[0] = file[1] = 0;
             return file;
         },
         "Dr. Halo CUT: invalid picture size 0 x 3"},
    };
}

class CutDamageTest : public ::testing::TestWithParam<fixtures::DamagedFile> {};

TEST_P(CutDamageTest, FailsWithACutMessageAndKeepsTheContainer) {
    const QByteArray file = GetParam().damage(sampleCut());
    fixtures::expectDamagedFileFails(readCut, file, "damaged.cut",
                                     "Dr. Halo CUT: ", GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Damage, CutDamageTest, ::testing::ValuesIn(damagedCuts()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
