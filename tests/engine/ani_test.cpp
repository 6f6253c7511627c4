#include "byte_builder.h"
#include "error.h"
#include "fixtures.h"
#include "formats/readers.h"
#include "icon_builder.h"

#include <QImage>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace vellumark;
using fixtures::ByteBuilder;

namespace {

ByteBuilder chunk(const char* id, const QByteArray& data) {
    ByteBuilder out;
    out.text(id).u32le(std::uint32_t(data.size())).append(data);
    if (data.size() % 2) {
        out.u8(0);
    }
    return out;
}

QByteArray header(unsigned frames, unsigned steps) {
    return ByteBuilder()
        .u32le(36)
        .u32le(frames)
        .u32le(steps)
        .u32le(0)
        .u32le(0)
        .u32le(0)
        .u32le(0)
        .u32le(10)
        .u32le(1); // frames are icons
}

// A cursor of 4 x 4 frames of one colour each, with an optional sequence of frame numbers.
QByteArray encodeAni(const std::vector<QRgb>& frameColours,
                     const std::vector<std::uint32_t>& sequence = {},
                     std::uint32_t riffLength = 0) {
    ByteBuilder frames;
    frames.text("fram");
    for (QRgb colour : frameColours) {
        frames.append(chunk(
            "icon",
            fixtures::encodeIconFile({{fixtures::plainIconBitmap(4, 24, colour), 4, 4, 24}}, 2)));
    }
    ByteBuilder body;
    body.text("ACON");
    // An odd-length chunk before the frames checks the padding.
    body.append(chunk("LIST", ByteBuilder().text("INFO").append(chunk("INAM", "arrow"))));
    body.append(
        chunk("anih", header(unsigned(frameColours.size()),
                             unsigned(sequence.empty() ? frameColours.size() : sequence.size()))));
    body.append(chunk("rate", ByteBuilder().u32le(5).u32le(5)));
    if (!sequence.empty()) {
        ByteBuilder steps;
        for (std::uint32_t step : sequence) {
            steps.u32le(step);
        }
        body.append(chunk("seq ", steps));
    }
    body.append(chunk("LIST", frames));
    return ByteBuilder()
        .text("RIFF")
        .u32le(riffLength ? riffLength : std::uint32_t(body.size()))
        .append(body);
}

QRgb firstPixel(const QByteArray& file) {
    const auto graphic = readAni({fixtures::bytesOf(file), {}});
    EXPECT_EQ(graphic->kind(), GraphicKind::AnimatedCursor);
    const QImage& image = fixtures::imageOf(*graphic);
    EXPECT_EQ(image.size(), QSize(4, 4));
    return image.pixel(2, 2);
}

TEST(AniReader, ShowsTheFirstFrame) {
    EXPECT_EQ(firstPixel(encodeAni({0xFF112233, 0xFF445566, 0xFF778899})), 0xFF112233u);
}

TEST(AniReader, ASequenceNamesTheFrameShownFirst) {
    EXPECT_EQ(firstPixel(encodeAni({0xFF112233, 0xFF445566, 0xFF778899}, {2, 0, 1})), 0xFF778899u);
    // A step naming a frame that is not there falls back to the first frame.
    EXPECT_EQ(firstPixel(encodeAni({0xFF112233, 0xFF445566}, {7, 1})), 0xFF112233u);
}

TEST(AniReader, AWrongRiffLengthIsIgnored) {
    EXPECT_EQ(firstPixel(encodeAni({0xFF112233}, {}, 4)), 0xFF112233u);
    EXPECT_EQ(firstPixel(encodeAni({0xFF112233}, {}, 0xFFFFFFF0)), 0xFF112233u);
}

TEST(AniReader, TransparentPartsAreWhiteInTheWorkingPicture) {
    fixtures::IconBitmap b;
    b.width = 2;
    b.height = 1;
    b.colours = {0xFF000000, 0xFF0000FF};
    b.mask = {true, false};
    const QByteArray icon = fixtures::encodeIconFile({{fixtures::encodeIconBitmap(b), 2, 1}}, 2);
    const QByteArray file = ByteBuilder().text("RIFF").u32le(0).text("ACON").append(
        chunk("LIST", ByteBuilder().text("fram").append(chunk("icon", icon))));
    EXPECT_EQ(fixtures::workingPictureColours(file, "busy.ANI"),
              (std::vector<QRgb>{0xFFFFFF, 0x0000FF}));
}

std::vector<fixtures::DamagedFile> corruptAnis() {
    using fixtures::cutAt;
    using fixtures::patched;
    return {
        {"Empty", cutAt(0), "Animated cursor: the file is empty"},
        {"InsideHeader", cutAt(10),
         "Animated cursor: the file does not start with a RIFF \"ACON\" header"},
        {"NotRiff",
         [](QByteArray f) {
             return patched(f, 0, {'R', 'I', 'F', 'X'});
         },
         "Animated cursor: the file does not start with a RIFF \"ACON\" header"},
        {"NotACursor",
         [](QByteArray f) {
             return patched(f, 8, {'A', 'V', 'I', ' '});
         },
         "Animated cursor: the file does not start with a RIFF \"ACON\" header"},
        {"NoFrames", cutAt(100), "Animated cursor: the file holds no frame"},
        {"InsideTheOnlyFrame",
         [](QByteArray) {
             const QByteArray one = encodeAni({0xFF112233});
             return one.left(one.size() - 30);
         },
         "Animated cursor: the file is cut short"},
        {"FrameNotAnIcon",
         [](QByteArray f) {
             const qsizetype icon = f.indexOf("icon") + 8;
             return patched(f, icon, {'B', 'M'});
         },
         "Animated cursor: no icon directory at the start"},
        {"FrameHuge",
         [](QByteArray f) {
             const qsizetype bitmap = f.indexOf("icon") + 8 + 6 + 16;
             return patched(f, bitmap + 4, {0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0});
         },
         "Animated cursor: picture of 65535 x 32767 pixels is too large to open"},
        {"ChunkLongerThanTheFile",
         [](QByteArray f) {
             return patched(f, 16, {0xFF, 0xFF, 0xFF, 0x7F});
         },
         "Animated cursor: the file holds no frame"},
    };
}

class AniCorruptTest : public ::testing::TestWithParam<fixtures::DamagedFile> {};

TEST_P(AniCorruptTest, FailsWithACursorMessageAndKeepsTheContainer) {
    const QByteArray file = GetParam().damage(encodeAni({0xFF112233, 0xFF445566}));
    fixtures::expectDamagedFileFails(readAni, file, "damaged.ani",
                                     "Animated cursor: ", GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Damage, AniCorruptTest, ::testing::ValuesIn(corruptAnis()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
