// A picture with a colour profile as the X server shows it: the colours of its conversion to
// sRGB, while the picture's own pixels stay as they were.
#include "colour_profiles.h"
#include "fixtures.h"
#include "formats/writers.h"
#include "gui_support.h"
#include "photo_tools.h"
#include "windows/picture_view.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Bands of saturated and plain colours, wide enough to find on the screen.
QImage bandPicture() {
    const QColor colours[] = {{19, 200, 59},  {230, 30, 40},   {30, 60, 220},
                              {250, 220, 10}, {128, 128, 128}, {0, 200, 200}};
    QImage image(60 * int(std::size(colours)), 80, QImage::Format_BGR888);
    for (int i = 0; i < int(std::size(colours)); ++i) {
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < 60; ++x) {
                image.setPixelColor(i * 60 + x, y, colours[i]);
            }
        }
    }
    return image;
}

} // namespace

TEST(RealColours, APictureWithAProfileIsPaintedAsItsSrgbConversion) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run";
    REQUIRE_PROFILE(fixtures::adobeRgbProfile());
    QTemporaryDir dir;
    const QImage picture = bandPicture();
    const struct {
        const char* name;
        QByteArray icc;
    } cases[] = {{"Adobe RGB", fixtures::adobeRgbProfile()},
                 {"Display P3", fixtures::displayP3Profile()},
                 {"none", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray png;
        vellumark::writePngWithDetails(
            picture, {{}, c.icc, {}, {}},
            [&png](const char* data, qsizetype size) { png.append(data, size); });
        const QString path = fixtures::writeFile(dir, QStringLiteral("photo.png"), png);
        GuiFixture gui(QStringList{path});
        gui.show();
        TForm1& form = gui.main();
        form.resize(picture.width() + 40, picture.height() + 40);
        QTest::qWait(200);
        const vellumark::PixelRect shown = form.Image1->DisplayedRect();
        ASSERT_EQ(shown.width(), picture.width());
        const QPoint origin = form.Image1->mapToGlobal(QPoint(shown.left, shown.top));
        const QImage expected = fixtures::referenceToSrgb(picture, c.icc);
        QImage painted;
        // The X server has the pixels once the window has been painted.
        const bool matched = eventually([&] {
            painted = QGuiApplication::primaryScreen()
                          ->grabWindow(0, origin.x(), origin.y(), picture.width(), picture.height())
                          .toImage();
            return fixtures::maxChannelDifference(painted, expected) <= 2;
        });
        EXPECT_TRUE(matched) << fixtures::maxChannelDifference(painted, expected);
        // Showing changed nothing in the picture.
        EXPECT_EQ(*form.workbench().picture().bitmap(), picture);
        EXPECT_EQ(form.workbench().picture().photoDetails().icc, c.icc);
        EXPECT_TRUE(gui.errors.isEmpty()) << gui.errors.join('\n').toStdString();
    }
}
