#include "error.h"
#include "fixtures.h"
#include "formats/picture_container.h"
#include "formats/readers.h"

#include <QByteArray>
#include <QImage>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

using namespace vellumark;

namespace {

// An RLA file built from the format's definition: the 740-byte header, the line offsets
// (bottom line first), then each line's channels run-length encoded one after the other.
struct RlaSpec {
    const char* name = "";
    int width = 6;
    int height = 3;
    int colourChannels = 3;
    int matteChannels = 0;
    int type = 0; // 0 bytes, 1 16-bit words, 4 floats
    int bits = 8;
    bool revised = true; // the header with channel types and depths
    // Samples of colour channels, then matte, at a pixel (top row is y 0).
    std::function<std::vector<unsigned>(int x, int y)> samples;
    std::function<QRgb(int x, int y)> expected;
};

void putS16(QByteArray& d, int at, int value) {
    d[at] = char((value >> 8) & 0xFF);
    d[at + 1] = char(value & 0xFF);
}

void appendU32(QByteArray& out, std::uint32_t value) {
    for (int i = 3; i >= 0; --i) {
        out.append(char((value >> (8 * i)) & 0xFF));
    }
}

// Runs of repeated bytes as a count n >= 0 and the byte (n + 1 copies), other bytes as a
// count -n and n literal bytes.
QByteArray encodeRuns(const QByteArray& plain) {
    QByteArray out;
    qsizetype i = 0;
    while (i < plain.size()) {
        qsizetype run = 1;
        while (i + run < plain.size() && plain[i + run] == plain[i] && run < 128) {
            ++run;
        }
        if (run >= 2) {
            out.append(char(run - 1));
            out.append(plain[i]);
            i += run;
            continue;
        }
        qsizetype literal = 1;
        while (i + literal < plain.size() && literal < 128 &&
               !(i + literal + 1 < plain.size() && plain[i + literal] == plain[i + literal + 1])) {
            ++literal;
        }
        out.append(char(-literal));
        out.append(plain.mid(i, literal));
        i += literal;
    }
    return out;
}

QByteArray makeRla(const RlaSpec& s) {
    QByteArray file(740, '\0');
    putS16(file, 0, 0);
    putS16(file, 2, s.width - 1);
    putS16(file, 4, 0);
    putS16(file, 6, s.height - 1);
    putS16(file, 8, 0);
    putS16(file, 10, s.width - 1);
    putS16(file, 12, 0);
    putS16(file, 14, s.height - 1);
    putS16(file, 16, 1);
    putS16(file, 18, s.type);
    putS16(file, 20, s.colourChannels);
    putS16(file, 22, s.matteChannels);
    if (s.revised) {
        putS16(file, 26, -2);
        putS16(file, 658, s.bits);
        putS16(file, 660, s.type);
        putS16(file, 662, s.bits);
    }
    const int tableAt = int(file.size());
    file.append(QByteArray(4 * s.height, '\0'));
    const int channels = s.colourChannels + s.matteChannels;
    const int bytesPerSample = s.type == 0 ? 1 : s.type == 1 ? 2 : 4;
    for (int line = 0; line < s.height; ++line) {
        const int y = s.height - 1 - line;
        QByteArray offset;
        appendU32(offset, std::uint32_t(file.size()));
        file.replace(tableAt + 4 * line, 4, offset);
        for (int c = 0; c < channels; ++c) {
            QByteArray plain(s.width * bytesPerSample, '\0');
            for (int x = 0; x < s.width; ++x) {
                const unsigned v = s.samples(x, y)[std::size_t(c)];
                if (s.type == 4) {
                    // One float, most significant byte first.
                    const float f = float(v) / 255.0f;
                    std::uint32_t raw;
                    std::memcpy(&raw, &f, 4);
                    for (int b = 0; b < 4; ++b) {
                        plain[4 * x + b] = char((raw >> (24 - 8 * b)) & 0xFF);
                    }
                } else {
                    // Planes of the most significant bytes first.
                    for (int b = 0; b < bytesPerSample; ++b) {
                        plain[b * s.width + x] = char((v >> (8 * (bytesPerSample - 1 - b))) & 0xFF);
                    }
                }
            }
            const QByteArray data = s.type == 4 ? plain : encodeRuns(plain);
            file.append(char((data.size() >> 8) & 0xFF));
            file.append(char(data.size() & 0xFF));
            file += data;
        }
    }
    return file;
}

QRgb colourAt(int x, int y) {
    // Runs of equal pixels and single ones, so both kinds of packet are used.
    return qRgb(x < 3 ? 200 : 30 * x, 70 * y + 10, x == 5 ? 255 : 17);
}

std::vector<unsigned> rgbSamples(int x, int y) {
    const QRgb c = colourAt(x, y);
    return {unsigned(qRed(c)), unsigned(qGreen(c)), unsigned(qBlue(c))};
}

std::vector<RlaSpec> rlaCases() {
    RlaSpec rgb;
    rgb.name = "Rgb8";
    rgb.samples = rgbSamples;
    rgb.expected = colourAt;

    RlaSpec old = rgb;
    old.name = "OriginalHeader";
    old.revised = false;

    RlaSpec grey;
    grey.name = "OneChannelGrey";
    grey.colourChannels = 1;
    grey.samples = [](int x, int y) { return std::vector<unsigned>{unsigned(x * 40 + y)}; };
    grey.expected = [](int x, int y) { return qRgb(x * 40 + y, x * 40 + y, x * 40 + y); };

    RlaSpec words = rgb;
    words.name = "SixteenBitWords";
    words.type = 1;
    words.bits = 16;
    words.samples = [](int x, int y) {
        std::vector<unsigned> v = rgbSamples(x, y);
        for (unsigned& s : v) {
            s = s * 257;
        }
        return v;
    };

    RlaSpec tenBits = rgb;
    tenBits.name = "TenBitsInWords";
    tenBits.type = 1;
    tenBits.bits = 10;
    tenBits.samples = [](int x, int y) {
        return std::vector<unsigned>{1023, unsigned(x * 100), unsigned(y * 500)};
    };
    tenBits.expected = [](int x, int y) {
        return qRgb(255, x * 100 * 255 / 1023, y * 500 * 255 / 1023);
    };

    RlaSpec floats = rgb;
    floats.name = "Floats";
    floats.type = 4;
    floats.bits = 32;
    return {rgb, old, grey, words, tenBits, floats};
}

class RlaVariantTest : public ::testing::TestWithParam<RlaSpec> {};

TEST_P(RlaVariantTest, DecodesToTheExpectedPixels) {
    const RlaSpec& spec = GetParam();
    const auto graphic = readRla({fixtures::bytesOf(makeRla(spec)), {}});
    EXPECT_EQ(graphic->kind(), GraphicKind::Rla);
    const QImage& image = fixtures::imageOf(*graphic);
    ASSERT_EQ(image.size(), QSize(spec.width, spec.height));
    for (int y = 0; y < spec.height; ++y) {
        for (int x = 0; x < spec.width; ++x) {
            EXPECT_EQ(fixtures::rgbAt(image, x, y), spec.expected(x, y) & 0xFFFFFF)
                << "at " << x << ", " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, RlaVariantTest, ::testing::ValuesIn(rlaCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RlaReader, MatteChannelIsTransparencyThatTurnsWhite) {
    RlaSpec s;
    s.width = 3;
    s.height = 1;
    s.matteChannels = 1;
    s.samples = [](int x, int) {
        const unsigned matte[] = {0, 255, 128};
        return std::vector<unsigned>{0, 0, 200, matte[x]};
    };
    PictureContainer picture;
    picture.loadFromBytes(fixtures::bytesOf(makeRla(s)), "render.rpf");
    EXPECT_EQ(picture.graphic()->kind(), GraphicKind::Rla);
    ConvertTo24Bit(picture);
    const QImage& bitmap = *picture.bitmap();
    EXPECT_EQ(fixtures::rgbAt(bitmap, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(fixtures::rgbAt(bitmap, 1, 0), 0x0000C8u);
    EXPECT_NEAR(qRed(bitmap.pixel(2, 0)), 127, 2);
    EXPECT_NEAR(qBlue(bitmap.pixel(2, 0)), 227, 2);
}

TEST(RlaReader, TheActiveWindowGivesTheSize) {
    RlaSpec s;
    s.samples = rgbSamples;
    QByteArray file = makeRla(s);
    // A full window larger than the stored picture changes nothing.
    putS16(file, 2, 639);
    putS16(file, 6, 479);
    const QImage image = fixtures::imageOf(*readRla({fixtures::bytesOf(file), {}}));
    EXPECT_EQ(image.size(), QSize(6, 3));
    EXPECT_EQ(fixtures::rgbAt(image, 4, 2), colourAt(4, 2) & 0xFFFFFF);
}

std::vector<fixtures::DamagedFile> damagedRlas() {
    using fixtures::cutAt;
    return {
        {"Empty", cutAt(0), "RLA: the file is empty"},
        {"InsideHeader", cutAt(700), "RLA: the file is cut short inside its header"},
        {"InsideLineTable", cutAt(746),
         "RLA: the file is cut short: its line table needs 752 bytes, 746 are present"},
        {"InsideLastLine", [](QByteArray file) { return file.left(file.size() - 3); },
         "RLA: the file is cut short inside line 2"},
        {"LineOffsetPastTheEnd",
         [](QByteArray file) {
             file[744] = char(0x7F);
             return file;
         },
         "RLA: the file is cut short: line 1 starts past its end"},
        {"HugeDimensions",
         [](QByteArray file) {
             putS16(file, 10, 32767);
             putS16(file, 14, 32767);
             return file;
         },
         "RLA: picture of 32768 x 32768 pixels is too large to open"},
        {"TallerThanItsTable",
         [](QByteArray file) {
             putS16(file, 14, 20000);
             return file;
         },
         nullptr},
        {"EmptyWindow",
         [](QByteArray file) {
             putS16(file, 10, -5);
             return file;
         },
         "RLA: invalid picture size -4 x 3"},
        {"TwoColourChannels",
         [](QByteArray file) {
             putS16(file, 20, 2);
             return file;
         },
         "RLA: 2 colour channels are not supported"},
        {"UnknownChannelType",
         [](QByteArray file) {
             putS16(file, 18, 9);
             return file;
         },
         "RLA: unknown channel data type 9"},
    };
}

class RlaDamageTest : public ::testing::TestWithParam<fixtures::DamagedFile> {};

TEST_P(RlaDamageTest, FailsWithAnRlaMessageAndKeepsTheContainer) {
    RlaSpec s;
    s.samples = rgbSamples;
    const QByteArray file = GetParam().damage(makeRla(s));
    fixtures::expectDamagedFileFails(readRla, file, "damaged.rla", "RLA: ", GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Damage, RlaDamageTest, ::testing::ValuesIn(damagedRlas()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
