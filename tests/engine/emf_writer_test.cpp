#include "fixtures.h"
#include "formats/writers.h"

#include <QByteArray>
#include <QImage>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

using namespace vellumark;

namespace {

std::uint32_t u32At(const QByteArray& data, qsizetype at) {
    return std::uint32_t(quint8(data[at])) | std::uint32_t(quint8(data[at + 1])) << 8 |
           std::uint32_t(quint8(data[at + 2])) << 16 | std::uint32_t(quint8(data[at + 3])) << 24;
}

std::int32_t i32At(const QByteArray& data, qsizetype at) {
    return std::int32_t(u32At(data, at));
}

float floatAt(const QByteArray& data, qsizetype at) {
    const std::uint32_t bits = u32At(data, at);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

struct Record {
    std::uint32_t type;
    qsizetype offset;
    std::uint32_t size;
};

std::vector<Record> recordsOf(const QByteArray& file) {
    std::vector<Record> records;
    qsizetype at = 0;
    while (at + 8 <= file.size()) {
        const Record record{u32At(file, at), at, u32At(file, at + 4)};
        if (record.size < 8 || record.size % 4 != 0 || at + record.size > file.size()) {
            ADD_FAILURE() << "bad record size " << record.size << " at " << at;
            break;
        }
        records.push_back(record);
        at += record.size;
    }
    EXPECT_EQ(at, file.size());
    return records;
}

const ReferenceDevice kDevice{QSize(1920, 1080), QSize(508, 286)};

} // namespace

TEST(EmfWriter, HeaderOneStretchedTransferAndTheEndRecord) {
    const QImage image = fixtures::patternImage(5, 3, QImage::Format_BGR888);
    const QByteArray file = encodeEmf(image, kDevice);
    const std::vector<Record> records = recordsOf(file);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].type, 1u);
    EXPECT_EQ(records[1].type, 77u); // stretched block transfer
    EXPECT_EQ(records[2].type, 14u);

    // Header.
    EXPECT_EQ(records[0].size, 108u);
    const std::int32_t bounds[4] = {i32At(file, 8), i32At(file, 12), i32At(file, 16),
                                    i32At(file, 20)};
    EXPECT_EQ(std::vector<std::int32_t>(bounds, bounds + 4),
              (std::vector<std::int32_t>{0, 0, 4, 2}));
    // Frame: 5 x 508 x 100 / 1920 = 132.3, 3 x 286 x 100 / 1080 = 79.4.
    EXPECT_EQ(i32At(file, 24), 0);
    EXPECT_EQ(i32At(file, 28), 0);
    EXPECT_EQ(i32At(file, 32), 132);
    EXPECT_EQ(i32At(file, 36), 79);
    EXPECT_EQ(file.mid(40, 4), QByteArray(" EMF"));
    EXPECT_EQ(u32At(file, 44), 0x10000u);
    EXPECT_EQ(u32At(file, 48), std::uint32_t(file.size()));
    EXPECT_EQ(u32At(file, 52), 3u);
    EXPECT_EQ(u32At(file, 56) & 0xFFFF, 1u); // handles
    EXPECT_EQ(u32At(file, 60), 0u);          // no description
    EXPECT_EQ(u32At(file, 64), 0u);
    EXPECT_EQ(u32At(file, 68), 0u); // no palette
    EXPECT_EQ(u32At(file, 72), 1920u);
    EXPECT_EQ(u32At(file, 76), 1080u);
    EXPECT_EQ(u32At(file, 80), 508u);
    EXPECT_EQ(u32At(file, 84), 286u);
    EXPECT_EQ(u32At(file, 100), 508000u);
    EXPECT_EQ(u32At(file, 104), 286000u);

    // The drawing: the whole bitmap to (0, 0) at its own size, source copy.
    const qsizetype d = records[1].offset;
    EXPECT_EQ(i32At(file, d + 16), 4);
    EXPECT_EQ(i32At(file, d + 20), 2);
    EXPECT_EQ(i32At(file, d + 24), 0);
    EXPECT_EQ(i32At(file, d + 28), 0);
    EXPECT_EQ(i32At(file, d + 32), 5);
    EXPECT_EQ(i32At(file, d + 36), 3);
    EXPECT_EQ(u32At(file, d + 40), 0x00CC0020u);
    EXPECT_EQ(i32At(file, d + 44), 0);
    EXPECT_EQ(i32At(file, d + 48), 0);
    const float transform[6] = {floatAt(file, d + 52), floatAt(file, d + 56),
                                floatAt(file, d + 60), floatAt(file, d + 64),
                                floatAt(file, d + 68), floatAt(file, d + 72)};
    EXPECT_EQ(std::vector<float>(transform, transform + 6), (std::vector<float>{1, 0, 0, 1, 0, 0}));
    EXPECT_EQ(u32At(file, d + 80), 0u); // RGB colours
    const std::uint32_t infoOffset = u32At(file, d + 84);
    const std::uint32_t bitsOffset = u32At(file, d + 92);
    EXPECT_EQ(u32At(file, d + 88), 40u);
    EXPECT_EQ(bitsOffset, infoOffset + 40);
    EXPECT_EQ(u32At(file, d + 96), 3u * 16u);
    EXPECT_EQ(i32At(file, d + 100), 5);
    EXPECT_EQ(i32At(file, d + 104), 3);
    EXPECT_EQ(records[1].size, bitsOffset + 48);

    const qsizetype info = d + infoOffset;
    EXPECT_EQ(u32At(file, info), 40u);
    EXPECT_EQ(i32At(file, info + 4), 5);
    EXPECT_EQ(i32At(file, info + 8), 3);
    EXPECT_EQ(u32At(file, info + 12), 1u | 24u << 16); // planes, bits
    EXPECT_EQ(u32At(file, info + 16), 0u);
    for (int row = 0; row < 3; ++row) {
        const qsizetype line = d + bitsOffset + 16 * row;
        for (int x = 0; x < 5; ++x) {
            const QRgb pixel = image.pixel(x, 2 - row);
            EXPECT_EQ(quint8(file[line + 3 * x]), qBlue(pixel));
            EXPECT_EQ(quint8(file[line + 3 * x + 1]), qGreen(pixel));
            EXPECT_EQ(quint8(file[line + 3 * x + 2]), qRed(pixel));
        }
        EXPECT_EQ(file[line + 15], '\0') << "row padding";
    }

    // End: no palette, and its own size last.
    const qsizetype e = records[2].offset;
    EXPECT_EQ(records[2].size, 20u);
    EXPECT_EQ(u32At(file, e + 8), 0u);
    EXPECT_EQ(u32At(file, e + 12), 16u);
    EXPECT_EQ(u32At(file, e + 16), 20u);
}

TEST(EmfWriter, ThirtyTwoBitPicturesDrawTheSamePixels) {
    const QImage image = fixtures::patternImage(7, 4, QImage::Format_RGB32);
    EXPECT_EQ(encodeEmf(image, kDevice),
              encodeEmf(image.convertToFormat(QImage::Format_BGR888), kDevice));
}

TEST(EmfWriter, FrameInHundredthsOfAMillimetre) {
    struct Case {
        int pixels, millimetres, devicePixels, expected;
    };
    const Case cases[] = {
        {422, 508, 1920, 11165}, // 11165.4
        {270, 286, 1080, 7150},  // 7150 exactly
        {1, 1, 200, 1},          // one half rounds up
        {1, 1, 201, 0},          // 0.4975
        {96, 254, 960, 2540},    // 96 pixels an inch give an inch
        {60000, 600, 3840, 937500},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(frameHundredthsOfMm(c.pixels, c.millimetres, c.devicePixels), c.expected)
            << c.pixels << " " << c.millimetres << " " << c.devicePixels;
    }
}

TEST(EmfWriter, TheScreenIsTheReferenceDevice) {
    const ReferenceDevice screen = screenReferenceDevice();
    EXPECT_GT(screen.pixels.width(), 0);
    EXPECT_GT(screen.pixels.height(), 0);
    EXPECT_GT(screen.millimetres.width(), 0);
    EXPECT_GT(screen.millimetres.height(), 0);
}
