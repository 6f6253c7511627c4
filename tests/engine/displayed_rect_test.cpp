#include "picture/displayed_rect.h"

#include <gtest/gtest.h>

using namespace vellumark;

TEST(DisplayedRect, MainWindowSwitchesInThe420x268ClientArea) {
    struct Case {
        int w, h, shownW, shownH;
    };
    const Case cases[] = {
        {4000, 3000, 357, 268}, {800, 400, 420, 210}, {300, 600, 134, 268},
        {500, 500, 268, 268},   {200, 100, 200, 100}, {422, 270, 420, 268},
        {420, 268, 420, 268},   {0, 0, 0, 0},         {421, 1, 420, 0},
    };
    for (const Case& c : cases) {
        const PixelRect rect = DisplayedRect(c.w, c.h, 420, 268);
        EXPECT_EQ(rect, (PixelRect{0, 0, c.shownW, c.shownH})) << c.w << "x" << c.h;
    }
}

TEST(DisplayedRect, StretchAndCenterSwitches) {
    EXPECT_EQ(DisplayedRect(10, 10, 100, 50, {true, false, false}), (PixelRect{0, 0, 100, 50}));
    EXPECT_EQ(DisplayedRect(10, 10, 100, 50, {true, true, false}), (PixelRect{0, 0, 50, 50}));
    EXPECT_EQ(DisplayedRect(10, 10, 100, 50, {false, true, true}), (PixelRect{45, 20, 55, 30}));
    EXPECT_EQ(DisplayedRect(10, 20, 100, 50, {true, true, true}), (PixelRect{37, 0, 62, 50}));
}
