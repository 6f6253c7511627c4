// Pictures with a colour profile: shown, saved, converted and stamped as the colours they
// mean, checked against Little CMS's own conversion.
#include "colour_profiles.h"
#include "editing/workbench.h"
#include "fixtures.h"
#include "formats/writers.h"
#include "photo_tools.h"
#include "picture/bitmap.h"
#include "picture/colour_management.h"
#include "steps/steps.h"
#include "title/stamp.h"
#include "title/title_font.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <jpeglib.h>

using namespace vellumark;
using fixtures::adobeRgbProfile;
using fixtures::channelDifference;
using fixtures::displayP3Profile;
using fixtures::maxChannelDifference;
using fixtures::referenceToSrgb;

namespace {

struct ProfileCase {
    const char* name;
    QByteArray icc;
    bool converts;
};

// Every kind of profile a photo may come with. Those that cannot describe its RGB pixels
// leave them as they are.
std::vector<ProfileCase> profileTable() {
    QByteArray cutShort = adobeRgbProfile().left(200);
    return {
        {"Adobe RGB", adobeRgbProfile(), true},
        {"Display P3", displayP3Profile(), true},
        {"sRGB", fixtures::srgbProfile(), false},
        {"CMYK", fixtures::cmykProfile(), false},
        {"tagless", fixtures::iccProfile(100), false},
        {"cut short", cutShort, false},
        {"none", QByteArray(), false},
    };
}

// Saturated and plain colours in 32 x 32 patches, so that lossy formats keep each patch's
// middle.
const QColor kPatchColours[] = {
    {19, 200, 59},   {255, 0, 0},    {0, 255, 0},   {0, 0, 255},    {255, 255, 255}, {0, 0, 0},
    {128, 128, 128}, {200, 100, 50}, {30, 60, 220}, {250, 220, 10}, {90, 10, 140},   {0, 200, 200},
};
constexpr int kPatch = 32;
constexpr int kPatchCount = int(std::size(kPatchColours));

QImage patchPicture() {
    QImage image(kPatch * kPatchCount, kPatch, kBitmap24Format);
    for (int i = 0; i < kPatchCount; ++i) {
        for (int y = 0; y < kPatch; ++y) {
            for (int x = 0; x < kPatch; ++x) {
                image.setPixelColor(i * kPatch + x, y, kPatchColours[i]);
            }
        }
    }
    return image;
}

// The largest difference between the middles of the patches of two pictures.
int patchDifference(const QImage& a, const QImage& b) {
    int worst = 0;
    for (int i = 0; i < kPatchCount; ++i) {
        const QPoint middle(i * kPatch + kPatch / 2, kPatch / 2);
        worst = std::max(worst, channelDifference(a.pixelColor(middle), b.pixelColor(middle)));
    }
    return worst;
}

} // namespace

TEST(ColourManagement, EachProfileConvertsAsLittleCmsDoes) {
    REQUIRE_PROFILE(adobeRgbProfile());
    const QImage noise = fixtures::noiseImage(96, 64, kBitmap24Format, 7);
    for (const ProfileCase& c : profileTable()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(profileNeedsConversion(c.icc), c.converts);
        const QImage shown = convertedToSrgb(noise, c.icc);
        ASSERT_EQ(shown.format(), kBitmap24Format);
        EXPECT_LE(maxChannelDifference(shown, referenceToSrgb(noise, c.icc)), 2);
        if (!c.converts) {
            EXPECT_EQ(shown, noise) << "pixels taken as sRGB";
        } else {
            EXPECT_GT(maxChannelDifference(shown, noise), 10) << "a conversion was made";
        }
        // The 32-bit start picture's format converts the same.
        const QImage shown32 = convertedToSrgb(noise.convertToFormat(kBitmap32Format), c.icc);
        EXPECT_EQ(shown32.format(), kBitmap32Format);
        EXPECT_EQ(maxChannelDifference(shown32, shown), 0);
        EXPECT_EQ(qAlpha(shown32.pixel(5, 5)), 255);
    }
}

TEST(ColourManagement, AdobeRgbGreenShowsAsItsSrgbColour) {
    REQUIRE_PROFILE(adobeRgbProfile());
    QImage green(1, 1, kBitmap24Format);
    green.setPixelColor(0, 0, QColor(19, 200, 59));
    const QColor shown = convertedToSrgb(green, adobeRgbProfile()).pixelColor(0, 0);
    EXPECT_LE(channelDifference(shown, QColor(0, 201, 35)), 2) << shown.name().toStdString();
}

// A large picture is converted in bands on several cores; each band as the whole would be.
TEST(ColourManagement, LargePictureConvertsInBandsAlike) {
    REQUIRE_PROFILE(adobeRgbProfile());
    const QImage big = fixtures::noiseImage(1100, 1001, kBitmap24Format, 3);
    const QImage whole = convertedToSrgb(big, displayP3Profile());
    const QImage strip = big.copy(0, 1000, 1100, 1);
    EXPECT_EQ(whole.copy(0, 1000, 1100, 1), convertedToSrgb(strip, displayP3Profile()));
    EXPECT_LE(maxChannelDifference(whole.copy(0, 990, 1100, 11),
                                   referenceToSrgb(big.copy(0, 990, 1100, 11), displayP3Profile())),
              2);
}

// What is drawn into a picture with a profile is the colour chosen once shown.
TEST(ColourManagement, SrgbColoursGoIntoTheProfile) {
    REQUIRE_PROFILE(adobeRgbProfile());
    for (const ProfileCase& c : profileTable()) {
        SCOPED_TRACE(c.name);
        for (const QColor& chosen : kPatchColours) {
            const QColor drawn = srgbColourInProfile(chosen, c.icc);
            if (!c.converts) {
                EXPECT_EQ(drawn, chosen);
                continue;
            }
            EXPECT_LE(channelDifference(drawn, fixtures::referenceFromSrgb(chosen, c.icc)), 2)
                << chosen.name().toStdString();
            QImage pixel(1, 1, kBitmap24Format);
            pixel.setPixelColor(0, 0, drawn);
            // Two roundings to 8 bits on the way there and back.
            EXPECT_LE(channelDifference(convertedToSrgb(pixel, c.icc).pixelColor(0, 0), chosen), 3)
                << chosen.name().toStdString();
        }
    }
    EXPECT_EQ(srgbColourInProfile(QColor(10, 20, 30, 99), displayP3Profile()).alpha(), 99);
}

TEST(ColourManagement, ConvertToSrgbIsAStepBackUndoes) {
    REQUIRE_PROFILE(adobeRgbProfile());
    steps::StepState state;
    Workbench& workbench = state.workbench;
    const QImage original = patchPicture();
    workbench.picture().assignBitmap(original);
    workbench.picture().setPhotoDetails({QByteArray("II*\0", 4), adobeRgbProfile(), "<x/>", {}});

    // As the batch tool and recipes give it.
    QString printed;
    QTextStream out(&printed);
    for (const steps::PlannedStep& step : steps::parseStepWords({"convert-srgb"})) {
        steps::runStep(state, step, out);
    }
    const PhotoDetails& details = workbench.picture().photoDetails();
    EXPECT_TRUE(details.icc.isEmpty());
    EXPECT_EQ(details.exif, QByteArray("II*\0", 4)) << "the other details stay";
    EXPECT_EQ(details.xmp, "<x/>");
    EXPECT_LE(maxChannelDifference(*workbench.picture().bitmap(),
                                   referenceToSrgb(original, adobeRgbProfile())),
              2);

    workbench.StepBackOne();
    EXPECT_EQ(*workbench.picture().bitmap(), original);
    EXPECT_EQ(workbench.picture().photoDetails().icc, adobeRgbProfile());

    // Nothing to convert: no step-back copy is taken either.
    Workbench plain;
    plain.picture().assignBitmap(original);
    plain.stepBack().assignBitmap(QImage(2, 2, kBitmap24Format));
    EXPECT_FALSE(plain.ConvertToSrgb());
    EXPECT_EQ(plain.stepBack().width(), 2);
    EXPECT_EQ(*plain.picture().bitmap(), original);
}

// A run that never steps back converts the picture's own pixels; both ways give the same
// pixels, and a damaged picture stays reported as damaged. Large enough to be converted in
// bands on several cores.
TEST(ColourManagement, ConvertToSrgbInPlaceMatchesACopyAndKeepsTheDamage) {
    REQUIRE_PROFILE(adobeRgbProfile());
    QTemporaryDir dir;
    const QImage original = fixtures::noiseImage(1203, 1000, kBitmap24Format, 7);
    steps::StepState saving;
    saving.workbench.picture().assignBitmap(original);
    saving.workbench.picture().setPhotoDetails({{}, adobeRgbProfile(), {}, {}});
    const QString whole = dir.filePath("whole.png");
    QString printed;
    QTextStream out(&printed);
    for (const steps::PlannedStep& step : steps::parseStepWords({"save", whole})) {
        steps::runStep(saving, step, out);
    }
    QFile file(whole);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const QString cut = dir.filePath("cut.png");
    fixtures::writeFile(dir, "cut.png", bytes.left(bytes.size() * 3 / 4));

    for (const bool keepsStepBack : {true, false}) {
        SCOPED_TRACE(keepsStepBack ? "keeping step back" : "without step back");
        Workbench workbench;
        workbench.setKeepsStepBack(keepsStepBack);
        workbench.load(cut);
        const QString damage = workbench.picture().damage();
        ASSERT_FALSE(damage.isEmpty());
        ASSERT_EQ(workbench.picture().photoDetails().icc, adobeRgbProfile());
        const QImage loaded = workbench.picture().bitmap()->copy();
        const uchar* pixelsBefore = workbench.picture().bitmap()->constBits();

        ASSERT_TRUE(workbench.ConvertToSrgb());
        const QImage& converted = *workbench.picture().bitmap();
        EXPECT_EQ(converted, convertedToSrgb(loaded, adobeRgbProfile()));
        EXPECT_EQ(workbench.picture().damage(), damage);
        EXPECT_TRUE(workbench.picture().photoDetails().icc.isEmpty());
        if (keepsStepBack) {
            workbench.StepBackOne();
            EXPECT_EQ(*workbench.picture().bitmap(), loaded);
        } else {
            EXPECT_EQ(converted.constBits(), pixelsBefore) << "no second picture was made";
            EXPECT_TRUE(workbench.stepBack().isEmpty());
        }
    }
}

// Every kind of profile: a run without step back converts as one with it does, and drops
// the profile alike, converting or not.
TEST(ColourManagement, ConvertToSrgbIsTheSameWithOrWithoutStepBack) {
    const QImage original = fixtures::noiseImage(300, 200, kBitmap24Format, 3);
    for (const ProfileCase& c : profileTable()) {
        SCOPED_TRACE(c.name);
        Workbench kept;
        Workbench inPlace;
        inPlace.setKeepsStepBack(false);
        bool converted[2] = {};
        int i = 0;
        for (Workbench* workbench : {&kept, &inPlace}) {
            workbench->picture().assignBitmap(original);
            workbench->picture().setPhotoDetails({{}, c.icc, "<x/>", {}});
            converted[i++] = workbench->ConvertToSrgb();
            EXPECT_TRUE(workbench->picture().photoDetails().icc.isEmpty());
            EXPECT_EQ(workbench->picture().photoDetails().xmp, "<x/>");
        }
        EXPECT_EQ(converted[0], !c.icc.isEmpty());
        EXPECT_EQ(converted[1], converted[0]);
        EXPECT_EQ(*inPlace.picture().bitmap(), *kept.picture().bitmap());
        EXPECT_EQ(*kept.picture().bitmap() != original, c.converts);
    }
}

// Every format saved, with and without SaveSRGB, looks as the picture does in the window:
// formats with a profile keep pixels and profile, the others and every SaveSRGB save are sRGB.
TEST(ColourManagement, EverySaveLooksAsThePictureShows) {
    REQUIRE_PROFILE(adobeRgbProfile());
    QTemporaryDir dir;
    struct Format {
        const char* extension;
        bool carriesProfile;
        int tolerance;
    };
    // The lossy codecs' own error on these saturated patches: JPEG XL at distance 1 moves
    // some by up to 18 levels, as cjxl does.
    const Format formats[] = {
        {"bmp", false, 2}, {"gif", false, 2},  {"emf", false, 2},
        {"png", true, 2},  {"tif", true, 2},   {"jpg", true, 6},
        {"webp", true, 8}, {"avif", true, 10}, {"jxl", true, 20},
    };
    for (const QByteArray& profile : {adobeRgbProfile(), displayP3Profile()}) {
        const QImage original = patchPicture();
        const QImage expected = referenceToSrgb(original, profile);
        for (const bool saveSrgb : {false, true}) {
            for (const Format& format : formats) {
                SCOPED_TRACE(QStringLiteral("%1, SaveSRGB=%2")
                                 .arg(QLatin1String(format.extension))
                                 .arg(saveSrgb)
                                 .toStdString());
                steps::StepState state;
                state.saveSrgb = saveSrgb;
                state.workbench.picture().assignBitmap(original);
                state.workbench.picture().setPhotoDetails({{}, profile, {}, {}});
                const QString path =
                    dir.filePath(QStringLiteral("saved.") + QLatin1String(format.extension));
                QString printed;
                QTextStream out(&printed);
                for (const steps::PlannedStep& step : steps::parseStepWords({"save", path})) {
                    steps::runStep(state, step, out);
                }

                Workbench reread;
                reread.load(path);
                const QByteArray savedProfile = reread.picture().photoDetails().icc;
                const bool keepsProfile = format.carriesProfile && !saveSrgb;
                // JPEG XL names a space it knows by code; the profile read back describes it.
                if (!keepsProfile || QLatin1String(format.extension) != u"jxl") {
                    EXPECT_EQ(savedProfile, keepsProfile ? profile : QByteArray());
                } else {
                    EXPECT_TRUE(profileNeedsConversion(savedProfile));
                }
                const QImage shown = convertedToSrgb(*reread.picture().bitmap(), savedProfile);
                EXPECT_LE(patchDifference(shown, expected), format.tolerance);
                if (keepsProfile && format.tolerance <= 2) {
                    EXPECT_LE(patchDifference(*reread.picture().bitmap(), original), 2)
                        << "the picture's own pixels";
                }
                // SaveSRGB converts the working picture as a step that step-back undoes.
                EXPECT_EQ(state.workbench.picture().photoDetails().icc.isEmpty(), saveSrgb);
                EXPECT_EQ(state.workbench.stepBack().isEmpty(), !saveSrgb);
            }
        }
    }
}

TEST(ColourManagement, StampedColoursAreTheChosenSrgbColours) {
    REQUIRE_PROFILE(adobeRgbProfile());
    installFontSubstitutes();
    StampRequest request;
    request.labelVisible = true;
    request.labelPosition = QPoint(10, 12);
    request.look.caption = "Harbour";
    request.look.font = defaultTitleFont();
    request.look.font.setPointSize(28);
    request.look.textColour = QColor(230, 40, 30);
    request.look.backColour = QColor(40, 170, 90);
    request.look.transparent = false;
    request.decoration = 0; // raised: the dark and light colours too
    request.displayedRect = PixelRect{0, 0, 240, 80};
    QImage grey(240, 80, kBitmap24Format);
    grey.fill(QColor(128, 128, 128));

    const auto stamp = [&](const QByteArray& profile) {
        Workbench workbench;
        workbench.picture().assignBitmap(grey);
        workbench.picture().setPhotoDetails({{}, profile, {}, {}});
        EXPECT_EQ(StampTitle(workbench, request).result, StampResult::Stamped);
        return *workbench.picture().bitmap();
    };
    const QImage plain = stamp({});
    EXPECT_EQ(stamp(fixtures::iccProfile(100)), plain) << "a broken profile draws as none";
    EXPECT_EQ(stamp(fixtures::srgbProfile()), plain) << "sRGB draws as none";

    for (const QByteArray& profile : {adobeRgbProfile(), displayP3Profile()}) {
        const QImage profiled = stamp(profile);
        const QImage shown = convertedToSrgb(profiled, profile);
        const QColor chosen[] = {request.look.textColour, request.look.backColour,
                                 QColor::fromRgb(kDecorationDark),
                                 QColor::fromRgb(kDecorationLight)};
        // Where the picture without a profile got a chosen colour whole, the profiled one got
        // the values that show as it.
        int found[4] = {};
        for (int y = 0; y < plain.height(); ++y) {
            for (int x = 0; x < plain.width(); ++x) {
                for (int i = 0; i < 4; ++i) {
                    if (plain.pixelColor(x, y) != chosen[i]) {
                        continue;
                    }
                    ++found[i];
                    ASSERT_LE(channelDifference(profiled.pixelColor(x, y),
                                                fixtures::referenceFromSrgb(chosen[i], profile)),
                              2)
                        << x << ',' << y;
                    ASSERT_LE(channelDifference(shown.pixelColor(x, y), chosen[i]), 2)
                        << x << ',' << y;
                }
            }
        }
        for (int count : found) {
            EXPECT_GT(count, 0);
        }
        EXPECT_EQ(profiled.pixelColor(235, 75), QColor(128, 128, 128)) << "the picture untouched";
    }
}

// Copy Window takes what the window shows: the picture as sRGB, with no profile.
TEST(ColourManagement, CopyWindowTakesTheShownColours) {
    REQUIRE_PROFILE(adobeRgbProfile());
    steps::StepState state;
    state.client = QSize(kPatch * kPatchCount, kPatch);
    state.workbench.picture().assignBitmap(patchPicture());
    state.workbench.picture().setPhotoDetails({{}, displayP3Profile(), {}, {}});
    QString printed;
    QTextStream out(&printed);
    for (const steps::PlannedStep& step : steps::parseStepWords({"copy-window"})) {
        steps::runStep(state, step, out);
    }
    EXPECT_TRUE(state.workbench.picture().photoDetails().icc.isEmpty());
    EXPECT_LE(patchDifference(*state.workbench.picture().bitmap(),
                              referenceToSrgb(patchPicture(), displayP3Profile())),
              2);
}

namespace {

// Ink amounts of flat 16 x 16 blocks, side by side.
const std::array<std::array<int, 4>, 6> kInks = {{
    {255, 0, 0, 0},
    {0, 200, 180, 0},
    {40, 30, 20, 60},
    {0, 0, 0, 255},
    {10, 80, 200, 0},
    {0, 0, 0, 0},
}};

std::vector<std::uint8_t> inkSamples(bool inverted) {
    std::vector<std::uint8_t> samples;
    for (int y = 0; y < kPatch; ++y) {
        for (const auto& ink : kInks) {
            for (int x = 0; x < kPatch; ++x) {
                for (int value : ink) {
                    samples.push_back(std::uint8_t(inverted ? 255 - value : value));
                }
            }
        }
    }
    return samples;
}

[[noreturn]] void fixtureEncoderFailed(j_common_ptr) {
    std::abort();
}

// A CMYK JPEG with the profile in its APP2 segments; with Adobe's marker the samples are
// stored inverted, as such files do.
QByteArray cmykJpeg(const QByteArray& icc, bool adobe) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    errors.error_exit = fixtureEncoderFailed;
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(kPatch * kInks.size());
    cinfo.image_height = kPatch;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 98, TRUE);
    jpeg_set_colorspace(&cinfo, JCS_CMYK);
    cinfo.write_Adobe_marker = adobe ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET*>(icc.constData()),
                           unsigned(icc.size()));
    const std::vector<std::uint8_t> samples = inkSamples(adobe);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPLE*>(samples.data()) +
                       std::size_t(cinfo.next_scanline) * cinfo.image_width * 4;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    QByteArray bytes(reinterpret_cast<const char*>(buffer), qsizetype(size));
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return bytes;
}

QByteArray cmykTiff(const QString& path, const QByteArray& icc) {
    TIFF* tif = TIFFOpen(path.toLocal8Bit().constData(), "w");
    const std::uint32_t width = std::uint32_t(kPatch * kInks.size());
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(kPatch));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 5);
    if (!icc.isEmpty()) {
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, std::uint32_t(icc.size()), icc.constData());
    }
    std::vector<std::uint8_t> samples = inkSamples(false);
    for (int y = 0; y < kPatch; ++y) {
        TIFFWriteScanline(tif, samples.data() + std::size_t(y) * width * 4, std::uint32_t(y));
    }
    TIFFClose(tif);
    return fixtures::readWholeFile(path);
}

} // namespace

// CMYK pictures with a profile are read through it into sRGB; the profile, which no longer
// describes the pixels, is not kept. Without one they read as before: plain arithmetic.
TEST(ColourManagement, CmykWithAProfileIsReadThroughIt) {
    const QByteArray cmyk = fixtures::cmykProfile();
    REQUIRE_PROFILE(cmyk);
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QByteArray file;
        const char* extension;
        int tolerance;
    };
    const Case cases[] = {
        {"JPEG", cmykJpeg(cmyk, false), "jpg", 6},
        {"JPEG with Adobe's marker", cmykJpeg(cmyk, true), "jpg", 6},
        {"TIFF", cmykTiff(dir.filePath("cmyk.tif"), cmyk), "tif", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path =
            fixtures::writeFile(dir, QStringLiteral("in.") + QLatin1String(c.extension), c.file);
        Workbench workbench;
        workbench.load(path);
        EXPECT_TRUE(workbench.picture().photoDetails().icc.isEmpty());
        const QImage& read = *workbench.picture().bitmap();
        for (int i = 0; i < int(kInks.size()); ++i) {
            const auto& ink = kInks[size_t(i)];
            const QColor expected =
                fixtures::referenceCmykToSrgb(ink[0], ink[1], ink[2], ink[3], cmyk);
            EXPECT_LE(channelDifference(read.pixelColor(i * kPatch + 8, 8), expected), c.tolerance)
                << i << ": " << read.pixelColor(i * kPatch + 8, 8).name().toStdString() << " for "
                << expected.name().toStdString();
        }
    }
    // No profile: cyan ink is plain (0, 255, 255), as the arithmetic gives.
    Workbench plain;
    plain.load(fixtures::writeFile(dir, "plain.tif", cmykTiff(dir.filePath("p.tif"), {})));
    EXPECT_EQ(plain.picture().bitmap()->pixelColor(8, 8), QColor(0, 255, 255));
}

namespace {

// A smooth picture with detail and saturated parts, the kind a camera gives.
QImage photoLike(int width, int height) {
    QImage image(width, height, kBitmap24Format);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double fx = double(x) / width;
            const double fy = double(y) / height;
            image.setPixelColor(x, y,
                                QColor(int(255 * fx), int(255 * (1 - fx) * (0.5 + 0.5 * fy)),
                                       int(40 + 150 * fy * fy) ^ ((x / 8 + y / 8) % 2 ? 16 : 0)));
        }
    }
    return image;
}

double meanDifference(const QImage& a, const QImage& b) {
    double total = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            total += channelDifference(a.pixelColor(x, y), b.pixelColor(x, y));
        }
    }
    return total / (double(a.width()) * a.height());
}

} // namespace

// JPEG XL with a profile is coded in the codec's own colour space as cjxl codes it, so it is
// about the size of cjxl's file at the same distance; our reader gives back the profile's
// pixels, and cjxl's file reads the same.
TEST(ColourManagement, JpegXlWithAProfileIsAsSmallAsCjxlsAndReadsBack) {
    REQUIRE_PROFILE(adobeRgbProfile());
    REQUIRE_TOOL("cjxl");
    QTemporaryDir dir;
    const QImage picture = photoLike(384, 256);
    for (const QByteArray& profile : {adobeRgbProfile(), displayP3Profile()}) {
        const PhotoDetails details{{}, profile, {}, {}};
        const QString ours = dir.filePath("ours.jxl");
        WritePictureFile(picture, ours, details);
        QByteArray png;
        writePngWithDetails(picture, details,
                            [&png](const char* data, qsizetype size) { png.append(data, size); });
        const QString theirs = dir.filePath("cjxl.jxl");
        QString log;
        ASSERT_TRUE(fixtures::runTool(
            "cjxl", {fixtures::writeFile(dir, "in.png", png), theirs, "-d", "1"}, &log))
            << log.toStdString();
        const qint64 ourSize = QFileInfo(ours).size();
        const qint64 theirSize = QFileInfo(theirs).size();
        EXPECT_LE(ourSize, theirSize * 5 / 4) << ourSize << " bytes against " << theirSize;

        const QImage expected = referenceToSrgb(picture, profile);
        // The codec's own loss: the sRGB pixels saved without a profile and read back.
        const QString plain = dir.filePath("plain.jxl");
        WritePictureFile(expected, plain);
        Workbench plainRead;
        plainRead.load(plain);
        const QImage& plainBack = *plainRead.picture().bitmap();
        for (const QString& path : {ours, theirs}) {
            SCOPED_TRACE(path.toStdString());
            Workbench workbench;
            workbench.load(path);
            const QByteArray read = workbench.picture().photoDetails().icc;
            ASSERT_FALSE(read.isEmpty()) << "the profile, or one the codec made for its space";
            const QImage shown = convertedToSrgb(*workbench.picture().bitmap(), read);
            // The profile adds no loss of its own: what shows is as near the sRGB colours as
            // the same codec gets without one.
            EXPECT_LE(maxChannelDifference(shown, expected),
                      maxChannelDifference(plainBack, expected) + 6);
            EXPECT_LE(meanDifference(shown, expected), meanDifference(plainBack, expected) + 0.5);
            // The profile's own pixels, not sRGB ones.
            EXPECT_LE(meanDifference(*workbench.picture().bitmap(), picture),
                      meanDifference(plainBack, expected) + 0.5);
        }
    }
}
