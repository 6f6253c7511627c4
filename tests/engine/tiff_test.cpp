#include "error.h"
#include "fixtures.h"
#include "formats/picture_container.h"
#include "formats/readers.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

#include <tiffio.h>

using namespace vellumark;

namespace {

// One TIFF image as libtiff writes it. Samples are given per pixel; the expected colour is
// what the picture shows there.
struct TiffSpec {
    const char* name = "";
    int width = 5;
    int height = 3;
    std::uint16_t samples = 3;
    std::uint16_t bits = 8;
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    std::uint16_t extraSample = 0xFFFF; // none
    bool tiled = false;
    std::vector<std::uint16_t> colourMap; // red, green and blue ramps one after the other
    std::function<std::vector<unsigned>(int x, int y)> pixel;
    std::function<QRgb(int x, int y)> expected;
};

// Writes the images as the directories of one file, in order.
QByteArray writeTiff(const std::vector<TiffSpec>& pages) {
    QTemporaryDir dir;
    const QString path = dir.filePath("fixture.tif");
    TIFF* tif = TIFFOpen(path.toLocal8Bit().constData(), "w");
    if (!tif) {
        ADD_FAILURE() << "cannot write a TIFF fixture";
        return {};
    }
    for (const TiffSpec& s : pages) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(s.width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(s.height));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.samples);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.planar);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, s.orientation);
        if (s.extraSample != 0xFFFF) {
            const std::uint16_t extra[] = {s.extraSample};
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        if (!s.colourMap.empty()) {
            const std::size_t n = s.colourMap.size() / 3;
            TIFFSetField(tif, TIFFTAG_COLORMAP, s.colourMap.data(), s.colourMap.data() + n,
                         s.colourMap.data() + 2 * n);
        }
        if (s.photometric == PHOTOMETRIC_SEPARATED) {
            TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
        }

        // Rows of packed samples, top row first as the orientation counts them.
        const int planes = s.planar == PLANARCONFIG_SEPARATE ? s.samples : 1;
        const int perRow = s.planar == PLANARCONFIG_SEPARATE ? 1 : s.samples;
        const std::size_t rowBytes = (std::size_t(s.width) * perRow * s.bits + 7) / 8;
        std::vector<std::vector<std::uint8_t>> rows(std::size_t(planes * s.height),
                                                    std::vector<std::uint8_t>(rowBytes, 0));
        for (int plane = 0; plane < planes; ++plane) {
            for (int y = 0; y < s.height; ++y) {
                auto& row = rows[std::size_t(plane * s.height + y)];
                std::size_t bit = 0;
                for (int x = 0; x < s.width; ++x) {
                    const std::vector<unsigned> values = s.pixel(x, y);
                    for (int i = 0; i < perRow; ++i) {
                        const unsigned v = values[std::size_t(planes > 1 ? plane : i)];
                        for (int b = s.bits - 1; b >= 0; --b, ++bit) {
                            if ((v >> b) & 1) {
                                row[bit / 8] |= std::uint8_t(0x80 >> (bit % 8));
                            }
                        }
                    }
                }
            }
        }
        if (s.tiled) {
            const std::uint32_t tile = 16;
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
            // Whole bytes a pixel here: each tile takes its part of the rows.
            const std::size_t pixelBytes = std::size_t(perRow * s.bits / 8);
            for (int plane = 0; plane < planes; ++plane) {
                for (int ty = 0; ty < s.height; ty += int(tile)) {
                    for (int tx = 0; tx < s.width; tx += int(tile)) {
                        std::vector<std::uint8_t> buffer(std::size_t(TIFFTileSize(tif)), 0);
                        const int columns = std::min(int(tile), s.width - tx);
                        for (int r = 0; r < int(tile) && ty + r < s.height; ++r) {
                            const auto& row = rows[std::size_t(plane * s.height + ty + r)];
                            std::copy_n(row.begin() + std::ptrdiff_t(tx * pixelBytes),
                                        columns * pixelBytes,
                                        buffer.begin() + std::ptrdiff_t(r * tile * pixelBytes));
                        }
                        TIFFWriteTile(tif, buffer.data(), std::uint32_t(tx), std::uint32_t(ty), 0,
                                      std::uint16_t(plane));
                    }
                }
            }
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::uint32_t(s.height));
            for (int plane = 0; plane < planes; ++plane) {
                for (int y = 0; y < s.height; ++y) {
                    TIFFWriteScanline(tif, rows[std::size_t(plane * s.height + y)].data(),
                                      std::uint32_t(y), std::uint16_t(plane));
                }
            }
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read the TIFF fixture back";
        return {};
    }
    return file.readAll();
}

QRgb patternColour(int x, int y) {
    return qRgb(40 * x + 10, 100 * y + 5, 200 - 30 * x);
}

std::vector<unsigned> patternRgb(int x, int y) {
    const QRgb c = patternColour(x, y);
    return {unsigned(qRed(c)), unsigned(qGreen(c)), unsigned(qBlue(c))};
}

TiffSpec rgb(const char* name, std::uint16_t compression) {
    TiffSpec s;
    s.name = name;
    s.compression = compression;
    s.pixel = patternRgb;
    s.expected = patternColour;
    return s;
}

std::vector<TiffSpec> tiffCases() {
    std::vector<TiffSpec> cases = {
        rgb("RgbUncompressed", COMPRESSION_NONE),
        rgb("RgbLzw", COMPRESSION_LZW),
        rgb("RgbDeflate", COMPRESSION_ADOBE_DEFLATE),
        rgb("RgbPackBits", COMPRESSION_PACKBITS),
    };
    TiffSpec planar = rgb("RgbPlanar", COMPRESSION_LZW);
    planar.planar = PLANARCONFIG_SEPARATE;
    cases.push_back(planar);

    TiffSpec tiled = rgb("RgbTiled", COMPRESSION_NONE);
    tiled.tiled = true;
    tiled.width = 20;
    tiled.height = 18;
    tiled.pixel = [](int x, int y) {
        return std::vector<unsigned>{unsigned(x * 12), unsigned(y * 14), 77};
    };
    tiled.expected = [](int x, int y) { return qRgb(x * 12, y * 14, 77); };
    cases.push_back(tiled);

    TiffSpec sixteen = rgb("Rgb16Bit", COMPRESSION_NONE);
    sixteen.bits = 16;
    sixteen.pixel = [](int x, int y) {
        const QRgb c = patternColour(x, y);
        return std::vector<unsigned>{unsigned(qRed(c)) * 257, unsigned(qGreen(c)) * 257,
                                     unsigned(qBlue(c)) * 257};
    };
    cases.push_back(sixteen);

    TiffSpec bottomUp = rgb("BottomLeftOrientation", COMPRESSION_NONE);
    bottomUp.orientation = ORIENTATION_BOTLEFT;
    // The first stored row is the bottom one.
    bottomUp.pixel = [](int x, int y) { return patternRgb(x, 2 - y); };
    cases.push_back(bottomUp);

    TiffSpec grey;
    grey.name = "Grey8";
    grey.samples = 1;
    grey.photometric = PHOTOMETRIC_MINISBLACK;
    grey.pixel = [](int x, int y) { return std::vector<unsigned>{unsigned(x * 50 + y)}; };
    grey.expected = [](int x, int y) { return qRgb(x * 50 + y, x * 50 + y, x * 50 + y); };
    cases.push_back(grey);

    // A fax page: one bit a pixel, 1 is black, group 4 coding.
    TiffSpec fax;
    fax.name = "BilevelFaxGroup4";
    fax.width = 40;
    fax.height = 6;
    fax.samples = 1;
    fax.bits = 1;
    fax.photometric = PHOTOMETRIC_MINISWHITE;
    fax.compression = COMPRESSION_CCITTFAX4;
    fax.pixel = [](int x, int y) { return std::vector<unsigned>{unsigned((x / 5 + y) % 2)}; };
    fax.expected = [](int x, int y) {
        return (x / 5 + y) % 2 ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
    };
    cases.push_back(fax);

    TiffSpec palette;
    palette.name = "Palette4Bit";
    palette.samples = 1;
    palette.bits = 4;
    palette.photometric = PHOTOMETRIC_PALETTE;
    palette.colourMap.assign(3 * 16, 0);
    for (int i = 0; i < 16; ++i) {
        palette.colourMap[std::size_t(i)] = std::uint16_t(i * 16 * 257);             // red
        palette.colourMap[std::size_t(16 + i)] = std::uint16_t((15 - i) * 17 * 257); // green
        palette.colourMap[std::size_t(32 + i)] = std::uint16_t(0x8080);              // blue
    }
    palette.pixel = [](int x, int y) { return std::vector<unsigned>{unsigned(x * 3 + y)}; };
    palette.expected = [](int x, int y) {
        const int i = x * 3 + y;
        return qRgb(i * 16, (15 - i) * 17, 0x80);
    };
    cases.push_back(palette);

    TiffSpec cmyk;
    cmyk.name = "Cmyk";
    cmyk.samples = 4;
    cmyk.photometric = PHOTOMETRIC_SEPARATED;
    cmyk.pixel = [](int x, int y) {
        return std::vector<unsigned>{unsigned(x * 60), unsigned(y * 100), 0, x == 4 ? 255u : 0u};
    };
    cmyk.expected = [](int x, int y) {
        if (x == 4) {
            return qRgb(0, 0, 0);
        }
        return qRgb(255 - x * 60, 255 - y * 100, 255);
    };
    cases.push_back(cmyk);
    return cases;
}

class TiffVariantTest : public ::testing::TestWithParam<TiffSpec> {};

TEST_P(TiffVariantTest, DecodesToTheExpectedPixels) {
    const TiffSpec& spec = GetParam();
    const QByteArray file = writeTiff({spec});
    const auto graphic = readTiff({fixtures::bytesOf(file), "x.tif"});
    EXPECT_EQ(graphic->kind(), GraphicKind::Tiff);
    const QImage& image = fixtures::imageOf(*graphic);
    ASSERT_EQ(image.size(), QSize(spec.width, spec.height));
    EXPECT_FALSE(image.hasAlphaChannel());
    for (int y = 0; y < spec.height; ++y) {
        for (int x = 0; x < spec.width; ++x) {
            ASSERT_EQ(fixtures::rgbAt(image, x, y), spec.expected(x, y) & 0xFFFFFF)
                << "at " << x << ", " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, TiffVariantTest, ::testing::ValuesIn(tiffCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TiffReader, UnassociatedAlphaTurnsWhiteInTheWorkingPicture) {
    TiffSpec s;
    s.width = 3;
    s.height = 1;
    s.samples = 4;
    s.extraSample = EXTRASAMPLE_UNASSALPHA;
    s.pixel = [](int x, int) {
        const unsigned alpha[] = {0, 255, 128};
        return std::vector<unsigned>{200, 0, 0, alpha[x]};
    };
    PictureContainer picture;
    picture.loadFromBytes(fixtures::bytesOf(writeTiff({s})), "alpha.TIFF");
    EXPECT_EQ(picture.graphic()->kind(), GraphicKind::Tiff);
    ConvertTo24Bit(picture);
    ASSERT_NE(picture.bitmap(), nullptr);
    const QImage& bitmap = *picture.bitmap();
    EXPECT_EQ(fixtures::rgbAt(bitmap, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(fixtures::rgbAt(bitmap, 1, 0), 0xC80000u);
    // Half-covered red over white.
    EXPECT_NEAR(qRed(bitmap.pixel(2, 0)), 227, 2);
    EXPECT_NEAR(qGreen(bitmap.pixel(2, 0)), 127, 2);
}

TEST(TiffReader, ReadsTheFirstPageOfSeveral) {
    TiffSpec first = rgb("First", COMPRESSION_NONE);
    TiffSpec second = rgb("Second", COMPRESSION_NONE);
    second.width = 7;
    second.pixel = [](int, int) { return std::vector<unsigned>{0, 0, 255}; };
    const QByteArray file = writeTiff({first, second});
    const QImage image = fixtures::imageOf(*readTiff({fixtures::bytesOf(file), {}}));
    EXPECT_EQ(image.width(), 5);
    EXPECT_EQ(fixtures::rgbAt(image, 2, 1), patternColour(2, 1) & 0xFFFFFF);
}

TEST(TiffReader, EveryExtensionLoadsAsTiff) {
    const QByteArray file = writeTiff({rgb("Plain", COMPRESSION_LZW)});
    for (const char* name : {"a.tiff", "b.tif", "c.fax", "D.TIF"}) {
        PictureContainer picture;
        picture.loadFromBytes(fixtures::bytesOf(file), QString::fromLatin1(name));
        EXPECT_EQ(picture.graphic()->kind(), GraphicKind::Tiff) << name;
        EXPECT_EQ(picture.width(), 5) << name;
    }
}

// --- damaged files ---------------------------------------------------------------------------

std::uint16_t u16At(const QByteArray& d, qsizetype at) {
    return std::uint16_t(std::uint8_t(d[at]) | (std::uint8_t(d[at + 1]) << 8));
}

std::uint32_t u32At(const QByteArray& d, qsizetype at) {
    return std::uint32_t(u16At(d, at)) | (std::uint32_t(u16At(d, at + 2)) << 16);
}

// Sets the value of a one-value tag of the first directory of a little-endian file.
QByteArray withTag(QByteArray file, std::uint16_t tag, std::uint32_t value) {
    const qsizetype ifd = u32At(file, 4);
    const int count = u16At(file, ifd);
    for (int i = 0; i < count; ++i) {
        const qsizetype entry = ifd + 2 + 12 * i;
        if (u16At(file, entry) != tag) {
            continue;
        }
        const bool isShort = u16At(file, entry + 2) == TIFF_SHORT;
        for (int b = 0; b < 4; ++b) {
            file[entry + 8 + b] = char(isShort && b >= 2 ? 0 : (value >> (8 * b)) & 0xFF);
        }
        return file;
    }
    ADD_FAILURE() << "no tag " << tag;
    return file;
}

// The pixels start ten bytes before the end of the file.
QByteArray stripNearTheEnd(QByteArray file) {
    return withTag(file, TIFFTAG_STRIPOFFSETS, std::uint32_t(file.size() - 10));
}

// A picture 3000 rows tall in one strip, in a file of a few hundred bytes.
QByteArray tallerPicture(QByteArray file) {
    return withTag(withTag(file, TIFFTAG_IMAGELENGTH, 3000), TIFFTAG_ROWSPERSTRIP, 3000);
}

std::vector<fixtures::DamagedFile> damagedTiffs() {
    using fixtures::cutAt;
    return {
        {"Empty", cutAt(0), "TIFF: the file is empty"},
        {"InsideHeader", cutAt(5), nullptr},
        {"BeforeDirectory", cutAt(30), nullptr},
        {"BadMagic",
         [](QByteArray file) {
             file[0] = 'X';
             return file;
         },
         nullptr},
        {"HugeDimensions",
         [](QByteArray file) {
             return withTag(withTag(file, TIFFTAG_IMAGEWIDTH, 60000), TIFFTAG_IMAGELENGTH, 60000);
         },
         "TIFF: picture of 60000 x 60000 pixels is too large to open"},
        {"ZeroWidth", [](QByteArray file) { return withTag(file, TIFFTAG_IMAGEWIDTH, 0); },
         nullptr},
        {"StripRunsPastTheEnd", stripNearTheEnd, nullptr},
        {"LargerPictureThanTheFile", tallerPicture, nullptr},
        {"StripPastTheEnd",
         [](QByteArray file) { return withTag(file, TIFFTAG_STRIPOFFSETS, 1u << 30); },
         "TIFF: the file holds no pixel data"},
    };
}

class TiffDamageTest : public ::testing::TestWithParam<fixtures::DamagedFile> {};

TEST_P(TiffDamageTest, FailsWithATiffMessageAndKeepsTheContainer) {
    const QByteArray file = GetParam().damage(writeTiff({rgb("Good", COMPRESSION_NONE)}));
    fixtures::expectDamagedFileFails(readTiff, file, "damaged.tif", "TIFF: ", GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Damage, TiffDamageTest, ::testing::ValuesIn(damagedTiffs()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TiffReader, PixelDataShorterThanThePictureFailsBeforeDecoding) {
    const QByteArray good = writeTiff({rgb("Good", COMPRESSION_NONE)});
    for (const QByteArray& file : {stripNearTheEnd(good), tallerPicture(good)}) {
        try {
            readTiff({fixtures::bytesOf(file), {}});
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            EXPECT_TRUE(error.message().startsWith("TIFF: the file is cut short: "))
                << error.what();
        }
    }
}

TEST(TiffReader, CompressedDataThatCannotExpandToThePictureFails) {
    // Deflate data of a few dozen bytes cannot make a picture of 20000 x 10000 pixels.
    const QByteArray file = withTag(
        withTag(writeTiff({rgb("Small", COMPRESSION_ADOBE_DEFLATE)}), TIFFTAG_IMAGEWIDTH, 20000),
        TIFFTAG_IMAGELENGTH, 10000);
    try {
        readTiff({fixtures::bytesOf(file), {}});
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_TRUE(error.message().startsWith("TIFF: the file is cut short: ")) << error.what();
    }
}

// --- EPS -------------------------------------------------------------------------------------

void appendU32(QByteArray& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.append(char((value >> (8 * i)) & 0xFF));
    }
}

// A DOS EPS file: the 30-byte header, the PostScript, then the TIFF preview.
QByteArray makeEps(const QByteArray& tiff, std::uint32_t tiffOffset = 0,
                   std::uint32_t tiffLength = 0) {
    const QByteArray postscript = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 5 3\nshowpage\n";
    QByteArray file("\xC5\xD0\xD3\xC6", 4);
    appendU32(file, 30);
    appendU32(file, std::uint32_t(postscript.size()));
    appendU32(file, 0); // no metafile preview
    appendU32(file, 0);
    appendU32(file, tiffOffset ? tiffOffset : std::uint32_t(30 + postscript.size()));
    appendU32(file, tiffLength ? tiffLength : std::uint32_t(tiff.size()));
    file.append("\xFF\xFF", 2); // no checksum
    return file + postscript + tiff;
}

TEST(EpsReader, ShowsTheTiffPreview) {
    const QByteArray eps = makeEps(writeTiff({rgb("Preview", COMPRESSION_LZW)}));
    PictureContainer picture;
    picture.loadFromBytes(fixtures::bytesOf(eps), "drawing.eps");
    EXPECT_EQ(picture.graphic()->kind(), GraphicKind::Eps);
    const QImage& image = fixtures::imageOf(*picture.graphic());
    ASSERT_EQ(image.size(), QSize(5, 3));
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(fixtures::rgbAt(image, x, y), patternColour(x, y) & 0xFFFFFF);
        }
    }
}

std::vector<fixtures::DamagedFile> damagedEps() {
    return {
        {"Empty", fixtures::cutAt(0), "EPS: the file is empty"},
        {"PlainPostScript", [](QByteArray) { return QByteArray("%!PS-Adobe-3.0 EPSF-3.0\n"); },
         "EPS: the file holds no TIFF preview, only PostScript"},
        {"NoPreview",
         [](QByteArray file) {
             file.replace(20, 8, QByteArray(8, '\0'));
             return file;
         },
         "EPS: the file holds no TIFF preview"},
        {"InsideHeader", fixtures::cutAt(12), "EPS: the file is cut short inside its header"},
        {"PreviewCutShort", [](QByteArray file) { return file.left(file.size() - 10); }, nullptr},
        {"NotEps", [](QByteArray) { return QByteArray("GIF89a"); },
         "EPS: the file does not start with the EPS preview header"},
        {"PreviewNotTiff",
         [](QByteArray file) {
             file[qsizetype(u32At(file, 20))] = 'Z';
             return file;
         },
         nullptr},
    };
}

class EpsDamageTest : public ::testing::TestWithParam<fixtures::DamagedFile> {};

TEST_P(EpsDamageTest, FailsWithAnEpsMessageAndKeepsTheContainer) {
    const QByteArray file =
        GetParam().damage(makeEps(writeTiff({rgb("Preview", COMPRESSION_NONE)})));
    fixtures::expectDamagedFileFails(readEps, file, "damaged.eps", "EPS: ", GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Damage, EpsDamageTest, ::testing::ValuesIn(damagedEps()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
