// Files whose extension names another format than their content: read as what they are.
#include "error.h"
#include "fixtures.h"
#include "formats/picture_container.h"
#include "formats/signatures.h"
#include "formats/writers.h"

#include <QByteArray>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <tiffio.h>

using namespace vellumark;

namespace {

// Checks that the bytes of a picture, not its file name, decide how it is read. One small picture
// is encoded in the format a table row names, then loaded under its right extension and under a
// wrong one, and both renderings must match. The later tests cover failures, where the message's
// prefix tells which reader ran, and the signature lookup on short or similar headers.
QImage picture() {
    return fixtures::patternImage(23, 17, QImage::Format_RGB888);
}

// An uncompressed 8-bit RGB TIFF of the picture.
QByteArray tiffOf(const QImage& image) {
    // The directory is deleted when this goes out of scope, so the file's bytes have to be read
    // before the return.
    QTemporaryDir dir;
    const QString path = dir.filePath("t.tif");
    TIFF* tiff = TIFFOpen(path.toLocal8Bit().constData(), "w");
    EXPECT_NE(tiff, nullptr);
    // EXPECT does not leave the function, and ASSERT cannot be used where a value is returned. The
    // empty array stops the calling test at its isEmpty check.
    if (!tiff) {
        return {};
    }
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width());
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height());
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    for (int y = 0; y < image.height(); ++y) {
        // Rows go one by one because QImage pads them to 4 bytes: 23 pixels take 69 bytes but sit
        // 72 apart.
        TIFFWriteScanline(tiff, const_cast<uchar*>(image.constScanLine(y)), y);
    }
    // Closing writes out what libtiff still holds, including the directory, so it must precede the
    // reading.
    TIFFClose(tiff);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

QImage loaded(const QByteArray& bytes, const QString& name) {
    PictureContainer container;
    container.loadFromBytes(fixtures::bytesOf(bytes), name);
    return renderTo24Bit(*container.graphic());
}

struct Misnamed {
    const char* content; // what the bytes are, as an extension
    const char* name;    // what the file is called
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Misnamed. A failing row then prints as "png named photo.jpg".
void PrintTo(const Misnamed& c, std::ostream* out) {
    *out << c.content << " named " << c.name;
}

class MisnamedFile : public ::testing::TestWithParam<Misnamed> {
protected:
    static QByteArray contentOf(const QString& extension) {
        if (extension == "png") {
            return encodePng(picture());
        }
        if (extension == "jpg") {
            return encodeJpeg(picture());
        }
        if (extension == "bmp") {
            return encodeBmp(picture());
        }
        if (extension == "gif") {
            return encodeGif(picture());
        }
        if (extension == "webp") {
            return encodeWebp(picture());
        }
        if (extension == "avif") {
            return encodeAvif(picture());
        }
        if (extension == "jxl") {
            return encodeJxl(picture());
        }
        // Every extension without a branch above ends here. A mistyped one would yield a TIFF,
        // which the signature check in the test then reports.
        return tiffOf(picture());
    }
};

} // namespace

TEST_P(MisnamedFile, IsReadAsWhatItIs) {
    const Misnamed& c = GetParam();
    const QByteArray bytes = contentOf(c.content);
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_EQ(extensionForSignature(fixtures::bytesOf(bytes)), c.content);
    // The reference is the same bytes under the right name, not the source picture, so lossy
    // formats can be compared exactly.
    const QImage rightlyNamed = loaded(bytes, QStringLiteral("picture.") + c.content);
    QImage misnamed;
    ASSERT_NO_THROW(misnamed = loaded(bytes, QString::fromLatin1(c.name)));
    EXPECT_EQ(misnamed, rightlyNamed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MisnamedFile,
    ::testing::Values(Misnamed{"png", "photo.jpg"}, Misnamed{"jpg", "photo.png"},
                      Misnamed{"gif", "photo.bmp"}, Misnamed{"bmp", "photo.gif"},
                      Misnamed{"tif", "scan.jpg"}, Misnamed{"jpg", "scan.tiff"},
                      Misnamed{"png", "PHOTO.PCX"}, Misnamed{"webp", "photo.jpg"},
                      Misnamed{"avif", "photo.heic"}, Misnamed{"jxl", "photo.png"},
                      Misnamed{"jpg", "photo.webp"}));

TEST(MisnamedFile, ContentWithoutAKnownSignatureFailsWithTheNamedReadersMessage) {
    PictureContainer container;
    // Gives the container a picture 23 wide, so the width check at the end shows that a failed
    // load leaves it alone.
    container.assignBitmap(picture());
    const QByteArray text("just some words, no picture at all");
    try {
        container.loadFromBytes(fixtures::bytesOf(text), QStringLiteral("notes.jpg"));
        FAIL() << "text read as a picture";
    } catch (const Error& error) {
        EXPECT_TRUE(error.message().startsWith("JPEG: ")) << error.message().toStdString();
    }
    EXPECT_EQ(container.width(), 23) << "the picture there was stays";
}

TEST(MisnamedFile, ADamagedFileOfAnotherKindFailsWithItsOwnReadersMessage) {
    QByteArray png = encodePng(picture());
    // 60 bytes keep the 8-byte signature and the 25-byte IHDR chunk, so the content still counts
    // as PNG while the rest is cut.
    png.truncate(60);
    PictureContainer container;
    try {
        container.loadFromBytes(fixtures::bytesOf(png), QStringLiteral("photo.jpg"));
        FAIL() << "a cut PNG read";
    } catch (const Error& error) {
        EXPECT_TRUE(error.message().startsWith("PNG: ")) << error.message().toStdString();
    }
    EXPECT_TRUE(container.isEmpty());
}

TEST(MisnamedFile, ASignatureNeedsAllItsBytes) {
    const struct {
        // Lengths are given explicitly because the zero bytes would end a plain C string. The ftyp
        // literals are split after \x18, as the f would otherwise be taken as another hex digit.
        QByteArray bytes;
        QString extension;
    } cases[] = {
        {QByteArray("\x89PNG\r\n\x1A", 7), ""},
        {QByteArray("\xFF\xD8", 2), ""},
        {QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16), "webp"},
        {QByteArray("RIFF\0\0\0\0WAVEfmt ", 16), ""},
        {QByteArray("\0\0\0\x18"
                    "ftypheic\0\0\0\0",
                    16),
         "heic"},
        {QByteArray("\0\0\0\x18"
                    "ftypavif\0\0\0\0",
                    16),
         "avif"},
        {QByteArray("\0\0\0\x18"
                    "ftypisom\0\0\0\0",
                    16),
         ""},
        {QByteArray("\xFF\x0A\x00", 3), "jxl"},
        {QByteArray("\x01\0\0\0", 4), ""}, // an EMF header needs its " EMF" at 40
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extensionForSignature(fixtures::bytesOf(c.bytes)), c.extension)
            << c.bytes.toHex().toStdString();
    }
}
