#include "editing/rotation.h"

#include "fixtures.h"
#include "formats/start_picture.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace vellumark;
using fixtures::rgbAt;

TEST(Rotation, ThreeByTwoExample) {
    // a b c / d e f
    QImage picture(3, 2, QImage::Format_BGR888);
    const QRgb a = 0x010101, b = 0x020202, c = 0x030303, d = 0x040404, e = 0x050505, f = 0x060606;
    const QRgb rows[2][3] = {{a, b, c}, {d, e, f}};
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            picture.setPixel(x, y, rows[y][x]);
        }
    }
    QImage right = picture;
    RotateBitmapRight(right);
    ASSERT_EQ(right.size(), QSize(2, 3));
    const QRgb expectedRight[3][2] = {{d, a}, {e, b}, {f, c}};
    QImage left = picture;
    RotateBitmapLeft(left);
    ASSERT_EQ(left.size(), QSize(2, 3));
    const QRgb expectedLeft[3][2] = {{c, f}, {b, e}, {a, d}};
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 2; ++x) {
            EXPECT_EQ(rgbAt(right, x, y), expectedRight[y][x]) << x << "," << y;
            EXPECT_EQ(rgbAt(left, x, y), expectedLeft[y][x]) << x << "," << y;
        }
    }
    // The original is not touched through shared pixels.
    EXPECT_EQ(rgbAt(picture, 0, 0), a);
}

TEST(Rotation, RoundTripsGiveBackEveryPixel) {
    // Sizes around the tile edge catch tiles that stop short or run over.
    for (const QSize size :
         {QSize(1, 1), QSize(64, 3), QSize(65, 129), QSize(130, 1), QSize(257, 17), QSize(3, 300),
          QSize(17, 5), QSize(6, 7), QSize(7, 6)}) {
        const QImage original =
            fixtures::patternImage(size.width(), size.height(), QImage::Format_BGR888);
        QImage picture = original;
        for (int turn = 0; turn < 4; ++turn) {
            RotateBitmapRight(picture);
        }
        EXPECT_EQ(picture, original) << size.width() << "x" << size.height();
        RotateBitmapLeft(picture);
        EXPECT_EQ(picture.size(), size.transposed());
        RotateBitmapRight(picture);
        EXPECT_EQ(picture, original);
        // Right then left via the clockwise formula: (x, y) lands at (H - 1 - y, x).
        QImage once = original;
        RotateBitmapRight(once);
        EXPECT_EQ(rgbAt(once, size.height() - 1, 0), rgbAt(original, 0, 0));
    }
}

TEST(Rotation, ThirtyTwoBitPictureEndsAs24Bit) {
    const QImage start = *startPicture().bitmap();
    ASSERT_EQ(start.depth(), 32);
    QImage rotated = start;
    RotateBitmapLeft(rotated);
    EXPECT_EQ(rotated.format(), QImage::Format_BGR888);
    EXPECT_EQ(rotated.size(), start.size().transposed());
    // Counter-clockwise: (x, y) lands at (y, W - 1 - x).
    EXPECT_EQ(rgbAt(rotated, 3, start.width() - 1 - 5), rgbAt(start, 5, 3));
}

TEST(Rotation, LargePicturesSplitIntoBandsMatchTheFormula) {
    // Over a million pixels, with sizes that leave partial tiles and a partial last band; a
    // 32-bit source takes the pixel-by-pixel path.
    for (const QImage::Format format : {QImage::Format_BGR888, QImage::Format_RGB32}) {
        const QImage original = fixtures::patternImage(1237, 901, format);
        QImage right = original;
        RotateBitmapRight(right);
        QImage left = original;
        RotateBitmapLeft(left);
        ASSERT_EQ(right.format(), QImage::Format_BGR888);
        ASSERT_EQ(left.format(), QImage::Format_BGR888);
        const int w = original.width();
        const int h = original.height();
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                ASSERT_EQ(rgbAt(right, h - 1 - y, x), rgbAt(original, x, y)) << x << "," << y;
                ASSERT_EQ(rgbAt(left, y, w - 1 - x), rgbAt(original, x, y)) << x << "," << y;
            }
        }
    }
}
