/*
 * Checks how a picture container holds, copies, loads and converts graphics of different kinds. A
 * small painted graphic and a bitmap with graded transparency serve as input, so that both ways to
 * 24 bits, drawing and blending, can be checked against known colours on white. The loading tests
 * go through real files in a temporary directory and expect a failure to leave the earlier picture
 * in place. Several checks compare pixel addresses rather than colours, because avoiding a copy is
 * part of what is expected.
 */
#include "error.h"
#include "fixtures.h"
#include "formats/picture_container.h"
#include "formats/start_picture.h"
#include "picture/bitmap.h"

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vellumark;

namespace {

// A graphic that is not a bitmap, as a metafile or an icon would be.
class PaintedGraphic : public Graphic {
public:
    // Says it is a metafile so that the container cannot treat it as a bitmap, and the tests can
    // see the kind survive a copy.
    GraphicKind kind() const override { return GraphicKind::Metafile; }
    QSize size() const override { return {4, 2}; }
    // Paints only a 2 x 2 square of its 4 x 2 size, whatever the target's size. The right half
    // stays untouched, which lets a test see the ground beneath.
    void draw(QPainter& painter, const QRect& target) const override {
        painter.fillRect(QRect(target.topLeft(), QSize(2, 2)), QColor(0, 0, 255));
    }
    // The class has no state, so a new object is a full copy.
    std::unique_ptr<Graphic> clone() const override { return std::make_unique<PaintedGraphic>(); }
};

// Four pixels: opaque red, green and black that are fully transparent, and half-transparent blue.
// The format does not multiply colour by alpha, so the green stays in the data and would show if
// alpha were ignored.
QImage halfTransparent() {
    QImage image(4, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(255, 0, 0, 255));
    image.setPixel(1, 0, qRgba(0, 255, 0, 0));
    image.setPixel(2, 0, qRgba(0, 0, 0, 0));
    image.setPixel(3, 0, qRgba(0, 0, 255, 128));
    return image;
}

} // namespace

TEST(PictureContainer, CopiesAreIndependentAndKeepTheKind) {
    PictureContainer original;
    original.assignBitmap(fixtures::patternImage(3, 2, kBitmap24Format));
    PictureContainer copy;
    copy.assign(original);
    ASSERT_NE(copy.bitmap(), nullptr);
    EXPECT_EQ(*copy.bitmap(), *original.bitmap());
    // QImage shares pixels between copies until one of them is written to, so the independence can
    // only be seen after a change.
    original.asBitmap().fill(Qt::black);
    EXPECT_NE(*copy.bitmap(), *original.bitmap()) << "a change reached the copy";

    PictureContainer metafile;
    metafile.setGraphic(std::make_unique<PaintedGraphic>());
    // The copy still holds a bitmap at this point; assigning must replace the graphic and not
    // convert it to the kind already there.
    copy.assign(metafile);
    ASSERT_NE(copy.graphic(), nullptr);
    EXPECT_EQ(copy.graphic()->kind(), GraphicKind::Metafile);

    // Assigning an empty container empties the target, whose size then reads 0 x 0.
    copy.assign(PictureContainer());
    EXPECT_TRUE(copy.isEmpty());
    EXPECT_EQ(copy.width(), 0);
    EXPECT_EQ(copy.height(), 0);
}

TEST(PictureContainer, AsBitmapReplacesAnythingElseByAnEmptyBitmap) {
    PictureContainer picture;
    picture.setGraphic(std::make_unique<PaintedGraphic>());
    EXPECT_EQ(picture.bitmap(), nullptr);
    // Discards the painted graphic without converting it: the caller gets a null image to fill,
    // and the container counts as a bitmap from here on.
    QImage& bitmap = picture.asBitmap();
    EXPECT_TRUE(bitmap.isNull());
    EXPECT_EQ(picture.width(), 0);
    EXPECT_EQ(picture.graphic()->kind(), GraphicKind::Bitmap);

    // Asking an empty container for its bitmap creates one. It has no pixels, yet the container is
    // no longer empty: isEmpty is about having a graphic, not about its size.
    PictureContainer empty;
    EXPECT_TRUE(empty.asBitmap().isNull());
    EXPECT_FALSE(empty.isEmpty());
}

// The new picture must take the old one's place only once it has been read in full. All cases use
// the same container, so the picture has to outlast each failure in turn.
TEST(PictureContainer, FailedLoadKeepsWhatItHeld) {
    QTemporaryDir dir;
    PictureContainer picture;
    picture.assignBitmap(fixtures::patternImage(5, 5, kBitmap24Format));
    const QImage before = *picture.bitmap();
    struct Case {
        QString name;
        QByteArray bytes;
        QString messageStart;
    };
    // The first two fail on the name, before any reader is chosen: ".jp" is not accepted as the
    // start of ".jpg", and a name without a dot is reported as ".". The others reach a reader,
    // seen by the prefix of its message; "bad.JPG" shows that the case of the extension does not
    // matter.
    const Case cases[] = {
        {"photo.jp", "x", "Unknown picture file extension (.jp)"},
        {"noextension", "x", "Unknown picture file extension (.)"},
        {"empty.bmp", "", "BMP:"},
        {"text.png", "hello", "PNG:"},
        {"bad.JPG", "\xFF\xD8\xFF", "JPEG:"},
        {"bad.gif", "GIF89a", "GIF:"},
        {"later.tga", "x", "Truevision Targa:"},
    };
    for (const Case& c : cases) {
        const QString path = fixtures::writeFile(dir, c.name, c.bytes);
        try {
            picture.loadFromFile(path);
            // Reached only if the load did not throw, which is itself the failure.
            ADD_FAILURE() << "loaded " << c.name.toStdString();
        } catch (const Error& error) {
            EXPECT_TRUE(error.message().startsWith(c.messageStart))
                << c.name.toStdString() << ": " << error.message().toStdString();
        }
        ASSERT_NE(picture.bitmap(), nullptr);
        EXPECT_EQ(*picture.bitmap(), before);
    }
    // A file that is not there and a path that ends in a slash must give the same Error type, so
    // that callers need to catch only that one.
    EXPECT_THROW(picture.loadFromFile(dir.filePath("missing.bmp")), Error);
    EXPECT_THROW(picture.loadFromFile(dir.path() + "/folder.bmp/"), Error);
}

TEST(ConvertTo24Bit, TransparentPartsComeOutWhite) {
    PictureContainer picture;
    picture.setGraphic(std::make_unique<RasterGraphic>(GraphicKind::Png, halfTransparent()));
    ConvertTo24Bit(picture);
    const QImage* bitmap = picture.bitmap();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->format(), kBitmap24Format);
    EXPECT_EQ(fixtures::rgbAt(*bitmap, 0, 0), 0xFF0000u);
    // Green with alpha 0 must turn white and not green: the hidden colour counts for nothing.
    EXPECT_EQ(fixtures::rgbAt(*bitmap, 1, 0), 0xFFFFFFu);
    EXPECT_EQ(fixtures::rgbAt(*bitmap, 2, 0), 0xFFFFFFu);
    // With alpha 128, white shows through at 1 - 128 / 255, so red is about 255 * 127 / 255 = 127,
    // give or take the rounding. Blue is full in both layers and stays 255.
    const QRgb blended = bitmap->pixel(3, 0);
    EXPECT_NEAR(qRed(blended), 127, 2);
    EXPECT_EQ(qBlue(blended), 255);
}

TEST(ConvertTo24Bit, DrawsOtherGraphicsOntoWhiteAndLeaves24BitBitmapsAlone) {
    PictureContainer picture;
    picture.setGraphic(std::make_unique<PaintedGraphic>());
    ConvertTo24Bit(picture);
    ASSERT_NE(picture.bitmap(), nullptr);
    EXPECT_EQ(picture.bitmap()->size(), QSize(4, 2));
    // The left half has the painted blue; the right half, which draw leaves alone, must show the
    // white laid down beforehand.
    EXPECT_EQ(fixtures::rgbAt(*picture.bitmap(), 1, 1), 0x0000FFu);
    EXPECT_EQ(fixtures::rgbAt(*picture.bitmap(), 3, 1), 0xFFFFFFu);

    // A 24-bit bitmap stays the very same pixels; a 32-bit one is converted exactly.
    const QImage pattern = fixtures::patternImage(6, 3, kBitmap24Format);
    picture.assignBitmap(pattern);
    // constBits does not detach the image, so the same address afterwards means that the pixels
    // were neither converted nor copied.
    const uchar* before = picture.bitmap()->constBits();
    ConvertTo24Bit(picture);
    EXPECT_EQ(picture.bitmap()->constBits(), before);
    picture.assignBitmap(pattern.convertToFormat(kBitmap32Format));
    ConvertTo24Bit(picture);
    EXPECT_EQ(*picture.bitmap(), pattern);

    // A decoded 24-bit picture (a JPEG) becomes a bitmap holding the decoder's own pixels.
    QImage decoded = pattern.copy();
    // The address is taken before the image is moved away; finding it again in the bitmap shows
    // that the pixels were handed over.
    const uchar* decodedBits = decoded.constBits();
    picture.setGraphic(std::make_unique<RasterGraphic>(GraphicKind::Jpeg, std::move(decoded)));
    ConvertTo24Bit(picture);
    ASSERT_NE(picture.bitmap(), nullptr);
    EXPECT_EQ(picture.graphic()->kind(), GraphicKind::Bitmap);
    EXPECT_EQ(picture.bitmap()->constBits(), decodedBits);
    EXPECT_EQ(*picture.bitmap(), pattern);
    // Nothing else holds the pixels, so the first change to them copies nothing.
    EXPECT_TRUE(picture.bitmap()->isDetached());

    PictureContainer empty;
    // Stays empty, unlike asBitmap, which would put a bitmap into it.
    ConvertTo24Bit(empty);
    EXPECT_TRUE(empty.isEmpty());
}

TEST(StartPicture, Is422x270At32BitsOnANearWhiteGround) {
    const PictureContainer picture = startPicture();
    const QImage* bitmap = picture.bitmap();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->size(), QSize(422, 270));
    EXPECT_EQ(bitsPerPixel(*bitmap), 32);
    // The two opposite corners; 421, 269 is the last pixel of 422 x 270.
    EXPECT_EQ(fixtures::rgbAt(*bitmap, 0, 0), 0xFCF9F9u);
    EXPECT_EQ(fixtures::rgbAt(*bitmap, 421, 269), 0xFCF9F9u);
}

TEST(PictureContainer, LoadsFilesOfEverySizeByEveryPath) {
    // Small files are read whole, huge ones mapped, and big bitmaps read row by row into the
    // picture. The big and huge ones are the same picture with a sparse tail; neither reader
    // looks past the pixels.
    QTemporaryDir dir;
    // Seven pixels of three bytes make rows of 21, which BMP pads to 24, so a reader that forgot
    // the padding would skew the picture.
    const QImage original = fixtures::patternImage(7, 5, kBitmap24Format);
    for (const char* format : {"BMP", "PPM"}) {
        const QString small = dir.filePath(QStringLiteral("small.%1").arg(format).toLower());
        ASSERT_TRUE(original.save(small, format));
        // 0 leaves the copy at its own length; the shifts by 20 give 2 MiB and 300 MiB, one for
        // each of the other two ways of reading.
        for (const qint64 size : {qint64(0), qint64(2) << 20, qint64(300) << 20}) {
            const QString path =
                dir.filePath(QStringLiteral("%1.%2").arg(size).arg(format).toLower());
            ASSERT_TRUE(QFile::copy(small, path));
            if (size > 0) {
                QFile tail(path);
                // Growing the file adds only zeros after the picture, so the expected pixels are
                // the same for all three sizes.
                ASSERT_TRUE(tail.resize(size));
            }
            PictureContainer picture;
            picture.loadFromFile(path);
            ConvertTo24Bit(picture);
            ASSERT_NE(picture.bitmap(), nullptr) << path.toStdString();
            EXPECT_EQ(picture.bitmap()->convertToFormat(kBitmap24Format), original)
                << path.toStdString();
        }
    }
}
