#include "editing/stretch.h"

#include "fixtures.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace vellumark;

namespace {

// The exact area average, computed over a grid of sub-cells: the source is cut into
// targetLength parts a pixel and the target into sourceLength parts, so both line up.
int referenceAverage(const QImage& source, int targetWidth, int targetHeight, int tx, int ty,
                     int channel) {
    const int sw = source.width();
    const int sh = source.height();
    long long sum = 0;
    for (long long v = (long long)ty * sh; v < (long long)(ty + 1) * sh; ++v) {
        const uchar* line = source.constScanLine(int(v / targetHeight));
        for (long long u = (long long)tx * sw; u < (long long)(tx + 1) * sw; ++u) {
            sum += line[(u / targetWidth) * 3 + channel];
        }
    }
    const long long count = (long long)sw * sh;
    return int((sum + count / 2) / count);
}

QImage randomBitmap(int width, int height, quint32 seed) {
    QRandomGenerator random(seed);
    QImage image(width, height, QImage::Format_BGR888);
    for (int y = 0; y < height; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < width * 3; ++x) {
            line[x] = uchar(random.bounded(256));
        }
    }
    return image;
}

} // namespace

TEST(StretchBitmap, SameSizeCopiesPixelsUnchanged) {
    for (const QImage::Format format : {QImage::Format_BGR888, QImage::Format_RGB32}) {
        const QImage source = fixtures::patternImage(7, 5, format);
        QImage target(7, 5, QImage::Format_BGR888);
        StretchBitmap(source, target);
        EXPECT_EQ(target, source.convertToFormat(QImage::Format_BGR888)) << format;
    }
}

TEST(StretchBitmap, ReductionAveragesTheCoveredArea) {
    struct Case {
        int sw, sh, tw, th;
    };
    const Case cases[] = {{4, 4, 2, 2},
                          {3, 1, 2, 1},
                          {17, 13, 5, 4},
                          {13, 17, 13, 3},
                          {9, 9, 1, 1},
                          {31, 7, 8, 7},
                          // Enlarged one way or both: the same exact average.
                          {5, 3, 12, 7},
                          {40, 3, 7, 11}};
    for (const Case& c : cases) {
        const QImage source = randomBitmap(c.sw, c.sh, quint32(c.sw * 100 + c.tw));
        QImage target(c.tw, c.th, QImage::Format_BGR888);
        StretchBitmap(source, target);
        for (int y = 0; y < c.th; ++y) {
            for (int x = 0; x < c.tw; ++x) {
                for (int channel = 0; channel < 3; ++channel) {
                    ASSERT_EQ(target.constScanLine(y)[x * 3 + channel],
                              referenceAverage(source, c.tw, c.th, x, y, channel))
                        << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th << " at " << x
                        << "," << y;
                }
            }
        }
    }
}

TEST(StretchBitmap, ThirtyTwoBitSourceLosesItsFourthByte) {
    QImage source(2, 2, QImage::Format_RGB32);
    source.setPixel(0, 0, qRgb(10, 0, 0));
    source.setPixel(1, 0, qRgb(20, 0, 0));
    source.setPixel(0, 1, qRgb(30, 0, 0));
    source.setPixel(1, 1, qRgb(41, 0, 255));
    QImage target(1, 1, QImage::Format_BGR888);
    StretchBitmap(source, target);
    // (10 + 20 + 30 + 41) / 4 = 25.25; blue 63.75 rounds to 64.
    EXPECT_EQ(fixtures::rgbAt(target, 0, 0), 0x190040u);
}
