#include "editing/shading.h"

#include "fixtures.h"

#include <gtest/gtest.h>

using namespace vellumark;
using fixtures::rgbAt;

TEST(ShadeColour, TonesOfTheDocumentedColours) {
    struct Case {
        Colour base;
        Colour light;
        Colour deep;
    };
    const Case cases[] = {
        {Colour::fromRgb(255, 255, 255), Colour::fromRgb(254, 254, 254),
         Colour::fromRgb(254, 254, 254)},
        {Colour::fromRgb(0, 0, 0), Colour::fromRgb(178, 178, 178), Colour::fromRgb(76, 76, 76)},
        {Colour::fromRgb(255, 0, 0), Colour::fromRgb(254, 178, 178), Colour::fromRgb(254, 76, 76)},
        // Exact halves go to the even neighbour: 1.5 -> 2, 4.5 -> 4, 7.5 -> 8, 10.5 -> 10.
        {Colour::fromRgb(5, 15, 25), Colour::fromRgb(180, 182, 186), Colour::fromRgb(80, 86, 94)},
        {Colour::fromRgb(35, 45, 0), Colour::fromRgb(188, 192, 178), Colour::fromRgb(100, 108, 76)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShadeColour(c.base, 30), c.light) << c.base.value;
        EXPECT_EQ(ShadeColour(c.base, 70), c.deep) << c.base.value;
    }
}

TEST(ShadeColour, OtherPercentagesWrapModulo256AndIgnoreTheSystemByte) {
    // 255 - 2.55 * 200 = -255; 255 * 200 / 100 = 510; 510 - 255 = 255.
    EXPECT_EQ(ShadeColour(Colour::fromRgb(255, 0, 0), 200), Colour::fromRgb(255, 1, 1));
    // 0 % leaves only the offset 255; 100 % gives the colour itself.
    EXPECT_EQ(ShadeColour(Colour::fromRgb(10, 20, 30), 0), Colour::fromRgb(255, 255, 255));
    EXPECT_EQ(ShadeColour(Colour::fromRgb(10, 20, 30), 100), Colour::fromRgb(10, 20, 30));
    // A system colour's bytes are shaded as they stand; the result is an ordinary colour.
    EXPECT_EQ(ShadeColour(Colour{0xFF000004u}, 30), Colour::fromRgb(179, 178, 178));
}

TEST(Gradient, LineColoursStopShortOfTheEnd) {
    const std::vector<Colour> line =
        GradientLineColours(Colour::fromRgb(254, 0, 10), Colour::fromRgb(178, 3, 10), 4);
    ASSERT_EQ(line.size(), 4u);
    const int reds[] = {254, 235, 216, 197};
    // Rising steps take the ceiling: 0.75 * i -> 0, 1, 2, 3.
    const int greens[] = {0, 1, 2, 3};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(line[i].red(), reds[i]) << i;
        EXPECT_EQ(line[i].green(), greens[i]) << i;
        EXPECT_EQ(line[i].blue(), 10);
    }
    EXPECT_TRUE(GradientLineColours(Colour{}, Colour{}, 0).empty());
    EXPECT_EQ(GradientLineColours(Colour::fromRgb(1, 2, 3), Colour::fromRgb(200, 2, 3), 1),
              std::vector<Colour>{Colour::fromRgb(1, 2, 3)});
}

TEST(Gradient, PaintersColourWholeLinesInsideTheRectangle) {
    for (const QImage::Format format : {QImage::Format_BGR888, QImage::Format_RGB32}) {
        QImage canvas(6, 5, format);
        canvas.fill(QColor(1, 2, 3));
        const Colour start = Colour::fromRgb(254, 254, 254);
        const Colour end = Colour::fromRgb(178, 178, 178);
        GradientLeftToRight(canvas, {1, 1, 5, 4}, start, end);
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 6; ++x) {
                const bool inside = x >= 1 && x < 5 && y >= 1 && y < 4;
                const int level = inside ? 254 - 19 * (x - 1) : -1;
                const std::uint32_t expected = inside ? std::uint32_t(level * 0x10101) : 0x010203u;
                EXPECT_EQ(rgbAt(canvas, x, y), expected) << x << "," << y;
            }
        }
        canvas.fill(QColor(1, 2, 3));
        GradientTopToBottom(canvas, {0, 1, 6, 3}, start, end);
        EXPECT_EQ(rgbAt(canvas, 0, 0), 0x010203u);
        EXPECT_EQ(rgbAt(canvas, 5, 1), 0xFEFEFEu);
        EXPECT_EQ(rgbAt(canvas, 0, 2), 0xD8D8D8u); // 254 - 38
        EXPECT_EQ(rgbAt(canvas, 3, 3), 0x010203u);
    }
}

TEST(Gradient, EmptyAndClippedRectangles) {
    QImage canvas(4, 4, QImage::Format_BGR888);
    canvas.fill(Qt::black);
    const QImage before = canvas.copy();
    GradientLeftToRight(canvas, {2, 0, 2, 4}, Colour::fromRgb(9, 9, 9), Colour{});
    GradientTopToBottom(canvas, {0, 3, 4, 3}, Colour::fromRgb(9, 9, 9), Colour{});
    GradientLeftToRight(canvas, {3, 1, 1, 2}, Colour::fromRgb(9, 9, 9), Colour{});
    EXPECT_EQ(canvas, before);
    // The colours count from the rectangle's edge, even where it starts off the canvas.
    GradientLeftToRight(canvas, {-2, 0, 8, 4}, Colour::fromRgb(100, 100, 100),
                        Colour::fromRgb(0, 0, 0));
    EXPECT_EQ(rgbAt(canvas, 0, 0), 0x505050u); // 100 + ceil(-10 * 2)
    EXPECT_EQ(rgbAt(canvas, 3, 3), 0x323232u); // 100 + ceil(-10 * 5)
}

TEST(Gradient, BackgroundDirections) {
    const Colour base = Colour::fromRgb(0, 0, 0);
    const std::uint32_t deep = 0x4C4C4C;  // 76
    const std::uint32_t light = 0xB2B2B2; // 178
    struct Case {
        int direction;
        std::uint32_t topLeft;
        std::uint32_t topRight;
        std::uint32_t bottomLeft;
    };
    // 10 x 10 with steps of 10.2: the last line is ceil(+-91.8) from the start.
    const Case cases[] = {
        {kGradientDown, deep, deep, 0xA8A8A8},
        {kGradientUp, light, light, 0x575757},
        {kGradientRight, deep, 0xA8A8A8, deep},
        {kGradientLeft, light, 0x575757, light},
    };
    for (const Case& c : cases) {
        QImage canvas(10, 10, QImage::Format_BGR888);
        PaintBackground(canvas, {0, 0, 10, 10}, base, c.direction);
        EXPECT_EQ(rgbAt(canvas, 0, 0), c.topLeft) << c.direction;
        EXPECT_EQ(rgbAt(canvas, 9, 0), c.topRight) << c.direction;
        EXPECT_EQ(rgbAt(canvas, 0, 9), c.bottomLeft) << c.direction;
    }
    for (const int none : {int(kGradientNone), -1, 7}) {
        QImage canvas(3, 3, QImage::Format_BGR888);
        PaintBackground(canvas, {0, 0, 3, 3}, Colour::fromRgb(10, 20, 30), none);
        EXPECT_EQ(rgbAt(canvas, 2, 2), 0x0A141Eu) << none;
    }
}
