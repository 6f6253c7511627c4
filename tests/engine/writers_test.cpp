/*
 * Exercises the picture encoders both directly and through WritePictureFile, which picks one by
 * file extension. A direct encoder call often supplies the expected bytes, so the file tests check
 * the choice of writer and the replacement of the file, while the BMP tests further down pin the
 * format itself field by field. The failure tests share a fixture that puts an old file in a
 * temporary folder, provokes an error and then checks that the old bytes survived. Error texts
 * reach the checks through errorOf, which turns a thrown Error into a plain string to compare.
 */
#include "error.h"
#include "fixtures.h"
#include "formats/picture_container.h"
#include "formats/start_picture.h"
#include "formats/writers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <jpeglib.h>

using namespace vellumark;

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so callers see a
// missing file as a mismatch with the bytes they expect.
QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

// Reads four bytes, lowest first: A6 01 00 00 gives 0x1A6, or 422. The quint8 casts keep bytes of
// 0x80 and above from being sign-extended where char is signed. The caller must see to it that at
// + 3 lies inside the data.
std::uint32_t u32At(const QByteArray& data, qsizetype at) {
    return std::uint32_t(quint8(data[at])) | std::uint32_t(quint8(data[at + 1])) << 8 |
           std::uint32_t(quint8(data[at + 2])) << 16 | std::uint32_t(quint8(data[at + 3])) << 24;
}

std::uint32_t u16At(const QByteArray& data, qsizetype at) {
    return std::uint32_t(quint8(data[at])) | std::uint32_t(quint8(data[at + 1])) << 8;
}

// The message of the Error that call throws; fails the test when it throws none.
QString errorOf(const std::function<void()>& call) {
    // Only Error is caught; an exception of another type passes through to the test framework.
    try {
        call();
    } catch (const Error& error) {
        return error.message();
    }
    // ADD_FAILURE does not leave the function, so the caller still gets an empty string to go on
    // with.
    ADD_FAILURE() << "no error";
    return {};
}

// Hidden entries are listed too, so a leftover temporary file with a leading dot would show.
// Sorting by name lets callers compare with a fixed list.
QStringList entriesOf(const QTemporaryDir& dir) {
    return QDir(dir.path())
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Binds the reference device, giving the EMF encoder the one-argument signature that the tables of
// encoders below need.
QByteArray encodeEmfForScreen(const QImage& image) {
    return encodeEmf(image, screenReferenceDevice());
}

} // namespace

TEST(WritePictureFile, ExtensionChoosesTheWriterInAnyLetterCase) {
    struct Case {
        const char* name;
        QByteArray (*encode)(const QImage&);
    };
    // Only the part after the last dot counts, so k.tar.jpg is a JPEG, and a name that is nothing
    // but an extension, .png, still selects a writer.
    const Case cases[] = {
        {"a.bmp", encodeBmp},          {"b.BMP", encodeBmp},      {"c.jpg", encodeJpeg},
        {"d.JPG", encodeJpeg},         {"e.png", encodePng},      {"f.Png", encodePng},
        {"g.gif", encodeGif},          {"h.gIF", encodeGif},      {"i.emf", encodeEmfForScreen},
        {"j.EmF", encodeEmfForScreen}, {"k.tar.jpg", encodeJpeg}, {".png", encodePng},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QImage image = fixtures::patternImage(9, 7, QImage::Format_BGR888);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        WritePictureFile(image, path);
        // Encodes the image a second time and compares bytes, which holds only while an encoder
        // gives the same output for the same input.
        EXPECT_EQ(readAll(path), c.encode(image));
    }
    // The writers differ, so the comparison above tells them apart.
    EXPECT_NE(encodeBmp(image).left(2), encodePng(image).left(2));
}

TEST(WritePictureFile, AnExtensionNoWriterTakesWritesNothing) {
    struct Case {
        const char* name;
        const char* message;
    };
    // The message repeats the extension in the letter case given, and shows a lone dot when there
    // is none. A dot in a folder's name does not count, as folder.png/noextension shows.
    const Case cases[] = {
        {"x.heic", "Unknown picture file extension (.heic)"},
        {"x.tga", "Unknown picture file extension (.tga)"},
        {"x.TGA", "Unknown picture file extension (.TGA)"},
        {"x.webp2", "Unknown picture file extension (.webp2)"},
        {"x.bmp2", "Unknown picture file extension (.bmp2)"},
        {"x.bm", "Unknown picture file extension (.bm)"},
        {"x.png.txt", "Unknown picture file extension (.txt)"},
        {"noextension", "Unknown picture file extension (.)"},
        {"trailingdot.", "Unknown picture file extension (.)"},
        {"folder.png/noextension", "Unknown picture file extension (.)"},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.png")));
    const QImage image = fixtures::patternImage(4, 4, QImage::Format_BGR888);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf([&] { WritePictureFile(image, dir.filePath(c.name)); }),
                  QString::fromLatin1(c.message));
    }
    EXPECT_EQ(entriesOf(dir), QStringList{QStringLiteral("folder.png")});
    // entriesOf does not look into subfolders, so the folder used by the last case is checked on
    // its own.
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("folder.png"))).isEmpty());
}

class FailedWrite : public ::testing::Test {
protected:
    // Leaves kOld in keep.png before each test. The local QFile closes when it goes out of scope,
    // which flushes the text to disk before the test body runs.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        target = dir.filePath(QStringLiteral("keep.png"));
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(kOld);
    }

    // The failure names the target, gives a reason, and leaves the old file and nothing else.
    void expectOldFileKept(const QString& message, const QString& path) {
        const QString prefix =
            QStringLiteral("Cannot create file \"%1\". ").arg(QFileInfo(path).absoluteFilePath());
        EXPECT_TRUE(message.startsWith(prefix)) << message.toStdString();
        // The reason comes after the prefix and its wording is left open; only its presence is
        // required.
        EXPECT_GT(message.size(), prefix.size()) << "no reason given";
        // Reads target even when path names another place, because keep.png must survive a failed
        // write elsewhere in the folder too.
        EXPECT_EQ(readAll(target), kOld);
    }

    static constexpr char kOld[] = "the old picture";
    QTemporaryDir dir;
    QString target;
};

TEST_F(FailedWrite, AFullDiskKeepsTheOldFile) {
    // A file size limit fails the write part-way, as a full disk does. In the second case
    // what is left after the first short write fits a write buffer.
    struct Case {
        const char* fileName;
        QImage image;
        rlim_t limit;
    };
    // Noise hardly compresses, so the PNG stays far above its limit. At three bytes a pixel the 80
    // x 80 picture takes 19200 bytes, so a limit of 8192 leaves about 11000 unwritten.
    const Case cases[] = {
        {"keep.png", fixtures::noiseImage(200, 200, QImage::Format_BGR888), 4096},
        {"keep.bmp", fixtures::noiseImage(80, 80, QImage::Format_BGR888), 8192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName);
        const QString path = dir.filePath(QString::fromLatin1(c.fileName));
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(kOld);
        // Closing flushes the old text before the size limit is set and before the file is to be
        // replaced.
        old.close();

        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Going over the limit raises SIGXFSZ, which by default ends the process. With the signal
        // ignored, the write call fails with EFBIG instead.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        // Only the soft limit is lowered; the hard limit stays, so an unprivileged process can
        // raise it again afterwards.
        small.rlim_cur = c.limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const QString message = errorOf([&] { WritePictureFile(c.image, path); });
        // The limit holds for the whole process, so it is lifted before any check runs or prints.
        // That is why the message is kept in a variable first.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);

        // Here the cause is known, so the whole message is compared, including the system's text
        // for EFBIG. Passing both values to one arg call keeps a percent sign in the path from
        // being taken as a placeholder.
        EXPECT_EQ(message, QStringLiteral("Cannot create file \"%1\". %2")
                               .arg(QFileInfo(path).absoluteFilePath(),
                                    QString::fromLocal8Bit(std::strerror(EFBIG))));
        EXPECT_EQ(readAll(path), kOld);
    }
    EXPECT_EQ(entriesOf(dir), (QStringList{QStringLiteral("keep.bmp"), QStringLiteral("keep.png")}))
        << "temporary file left";
}

TEST_F(FailedWrite, AFolderInTheTargetsPlaceOrNoFolderAtAll) {
    const QImage image = fixtures::patternImage(5, 5, QImage::Format_BGR888);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("taken.bmp")));
    const QString folderTarget = dir.filePath(QStringLiteral("taken.bmp"));
    expectOldFileKept(errorOf([&] { WritePictureFile(image, folderTarget); }), folderTarget);
    EXPECT_TRUE(QFileInfo(folderTarget).isDir());

    // None of the parent folders exists. The listing below also shows that the failed write did
    // not create them.
    const QString missing = dir.filePath(QStringLiteral("no/such/folder/x.jpg"));
    expectOldFileKept(errorOf([&] { WritePictureFile(image, missing); }), missing);
    EXPECT_EQ(entriesOf(dir),
              (QStringList{QStringLiteral("keep.png"), QStringLiteral("taken.bmp")}));
}

TEST_F(FailedWrite, AReadOnlyFolderKeepsTheOldFile) {
    // Root may write to the folder whatever its permission bits say, so the expected failure would
    // not occur.
    if (geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind the superuser";
    }
    // Without write permission on the folder no entry can be created, renamed or removed in it,
    // although keep.png itself stays writable. Overwriting that file in place would therefore
    // succeed and fail this test.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
    const QImage image = fixtures::patternImage(5, 5, QImage::Format_BGR888);
    const QString message = errorOf([&] { WritePictureFile(image, target); });
    // Write permission is given back before the checks, so that the temporary folder can be
    // removed at the end.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    expectOldFileKept(message, target);
}

TEST_F(FailedWrite, AnEncoderErrorKeepsTheOldFile) {
    // GIF stores width and height in 16 bits, so 65535 is the largest side and 70000 does not fit.
    const QImage tooWide(70000, 1, QImage::Format_BGR888);
    // A failed allocation would give a null image, and the next check would then meet the
    // empty-picture message instead of the size message.
    ASSERT_FALSE(tooWide.isNull());
    EXPECT_EQ(errorOf([&] { WritePictureFile(tooWide, dir.filePath(QStringLiteral("keep.gif"))); }),
              QStringLiteral("A picture of 70000 x 1 pixels is too large for a GIF file"));
    EXPECT_EQ(errorOf([&] { WritePictureFile(QImage(), target); }),
              QStringLiteral("Cannot save an empty picture"));
    EXPECT_EQ(readAll(target), kOld);
    EXPECT_EQ(entriesOf(dir), QStringList{QStringLiteral("keep.png")});
}

TEST(WritePictureFile, ReplacesAnExistingFileWhole) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("x.bmp"));
    // The first file is much larger than the second, so any tail left from it would break the byte
    // comparison below.
    WritePictureFile(fixtures::patternImage(40, 30, QImage::Format_BGR888), path);
    const QImage small = fixtures::patternImage(2, 1, QImage::Format_BGR888);
    WritePictureFile(small, path);
    EXPECT_EQ(readAll(path), encodeBmp(small));
}

TEST(Writers, EveryWriterLeavesItsBitmapUnchanged) {
    const std::pair<const char*, QByteArray (*)(const QImage&)> writers[] = {
        {"bmp", encodeBmp}, {"jpg", encodeJpeg},         {"png", encodePng},
        {"gif", encodeGif}, {"emf", encodeEmfForScreen},
    };
    // Thirteen pixels fill neither whole bytes at one bit a pixel (two bytes, three bits unused)
    // nor whole four-byte units at eight bits, so row ends are covered as well as pixel formats.
    std::vector<QImage> images = {
        fixtures::patternImage(13, 7, QImage::Format_BGR888),
        fixtures::patternImage(13, 7, QImage::Format_RGB32),
        fixtures::patternImage(13, 7, QImage::Format_RGB888),
        fixtures::patternImage(13, 7, QImage::Format_RGB555),
        fixtures::patternImage(13, 7, QImage::Format_Grayscale8),
        fixtures::patternImage(13, 7, QImage::Format_Indexed8),
        fixtures::patternImage(13, 7, QImage::Format_Mono),
        fixtures::patternImage(13, 7, QImage::Format_MonoLSB),
    };
    QImage translucent = fixtures::patternImage(13, 7, QImage::Format_ARGB32);
    translucent.setPixel(3, 3, qRgba(10, 20, 30, 40));
    images.push_back(translucent);
    for (const auto& [name, encode] : writers) {
        for (const QImage& image : images) {
            SCOPED_TRACE(std::string(name) + " from format " + std::to_string(int(image.format())));
            // copy() makes a deep copy. A plain assignment would share the pixel data, and a write
            // into it could change both images unnoticed.
            const QImage before = image.copy();
            const QByteArray file = encode(image);
            EXPECT_FALSE(file.isEmpty());
            EXPECT_EQ(image.format(), before.format());
            EXPECT_EQ(image.colorTable(), before.colorTable());
            EXPECT_EQ(image, before);
        }
    }
}

TEST(Writers, EmptyPicturesAreRefused) {
    // The braced list compiles only because all the encoders have the same function type.
    for (auto encode : {encodeBmp, encodeJpeg, encodePng, encodeGif, encodeEmfForScreen}) {
        EXPECT_EQ(errorOf([&] { encode(QImage()); }),
                  QStringLiteral("Cannot save an empty picture"));
    }
}

TEST(Writers, StartPictureAsBmpAndJpeg) {
    const PictureContainer start = startPicture();
    ASSERT_NE(start.bitmap(), nullptr);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    const QString bmp = dir.filePath(QStringLiteral("start.bmp"));
    WritePictureFile(*start.bitmap(), bmp);
    const QByteArray bmpFile = readAll(bmp);
    // The two headers take 14 + 40 = 54 bytes. A row of 422 four-byte pixels is 1688 bytes and
    // needs no padding, so the file has 54 + 455760 = 455814 bytes.
    ASSERT_EQ(bmpFile.size(), 54 + 422 * 270 * 4);
    EXPECT_EQ(u32At(bmpFile, 18), 422u);
    EXPECT_EQ(u32At(bmpFile, 22), 270u);
    EXPECT_EQ(u16At(bmpFile, 28), 32u);

    const QString jpg = dir.filePath(QStringLiteral("start.jpg"));
    WritePictureFile(*start.bitmap(), jpg);
    const QByteArray jpegFile = readAll(jpg);
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    // The error manager must be in place before jpeg_create_decompress, which already reports its
    // own errors through cinfo.err.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    // The decoder reads straight from jpegFile without copying it, so the array must live until
    // the decoder is done.
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpegFile.constData()),
                 static_cast<unsigned long>(jpegFile.size()));
    ASSERT_EQ(jpeg_read_header(&cinfo, TRUE), JPEG_HEADER_OK);
    EXPECT_EQ(cinfo.image_width, 422u);
    EXPECT_EQ(cinfo.image_height, 270u);
    EXPECT_EQ(cinfo.num_components, 3);
    jpeg_destroy_decompress(&cinfo);
}

// ---- BMP: the bitmap's own pixel format --------------------------------------------------

namespace {

// Decodes through the program's own loader, so round trips test reader and writer together; the
// byte checks in the tests pin the writer alone.
QImage readBmp(const QByteArray& file) {
    PictureContainer picture;
    picture.loadFromBytes(fixtures::bytesOf(file), QStringLiteral("x.bmp"));
    return fixtures::imageOf(*picture.graphic());
}

} // namespace

TEST(BmpWriter, PalettedPicturesKeepTheirPalette) {
    QImage indexed(5, 2, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(1, 2, 3)});
    const uchar rows[2][5] = {{0, 1, 2, 1, 0}, {2, 2, 1, 0, 0}};
    for (int y = 0; y < 2; ++y) {
        std::memcpy(indexed.scanLine(y), rows[y], 5);
    }
    const QByteArray file = encodeBmp(indexed);
    // Rows are padded to a multiple of four bytes, so five one-byte pixels take eight.
    const int stride = 8;
    ASSERT_EQ(file.size(), 54 + 3 * 4 + 2 * stride);
    EXPECT_EQ(u32At(file, 10), 54u + 12u);
    EXPECT_EQ(u16At(file, 28), 8u);
    EXPECT_EQ(u32At(file, 46), 3u); // colours used
    // Palette entries are stored blue, green, red, zero: qRgb(1, 2, 3) becomes 03 02 01 00. The
    // explicit length is needed because the literal contains zero bytes.
    EXPECT_EQ(file.mid(54, 12), QByteArray("\x00\x00\xff\x00\x00\xff\x00\x00\x03\x02\x01\x00", 12));
    EXPECT_EQ(file.mid(66, 8), QByteArray("\x02\x02\x01\x00\x00\x00\x00\x00", 8)); // bottom row
    EXPECT_EQ(file.mid(74, 8), QByteArray("\x00\x01\x02\x01\x00\x00\x00\x00", 8));

    // One bit a pixel, leftmost pixel in the high bit, unused bits cleared.
    QImage mono(10, 1, QImage::Format_MonoLSB);
    mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    mono.fill(0);
    mono.setPixel(0, 0, 1);
    mono.setPixel(9, 0, 1);
    uchar* bits = mono.scanLine(0);
    // In this format the second byte holds pixels 8 and 9 in its two lowest bits, so 0xFC sets
    // just the six unused ones.
    bits[1] |= 0xFC; // garbage past the last pixel
    const QByteArray monoFile = encodeBmp(mono);
    ASSERT_EQ(monoFile.size(), 54 + 8 + 4);
    EXPECT_EQ(u16At(monoFile, 28), 1u);
    // Pixels 0 and 9 are 01 02 in memory, lowest bit first. The file wants the highest bit first,
    // which gives 80 40, then two bytes of padding.
    EXPECT_EQ(monoFile.mid(62, 4), QByteArray("\x80\x40\x00\x00", 4));

    const QImage grey = fixtures::patternImage(6, 3, QImage::Format_Grayscale8);
    const QByteArray greyFile = encodeBmp(grey);
    EXPECT_EQ(u16At(greyFile, 28), 8u);
    EXPECT_EQ(u32At(greyFile, 46), 256u);

    // Compares colours rather than indices or formats, so the reader is free to return another
    // pixel format.
    for (const QImage& image : {indexed, mono, grey}) {
        SCOPED_TRACE(int(image.format()));
        const QImage back = readBmp(encodeBmp(image));
        ASSERT_EQ(back.size(), image.size());
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                EXPECT_EQ(fixtures::rgbAt(back, x, y), fixtures::rgbAt(image, x, y))
                    << x << "," << y;
            }
        }
    }
}

TEST(BmpWriter, SixteenBitsStayFiveFiveFive) {
    const QImage image = fixtures::patternImage(3, 2, QImage::Format_RGB555);
    const QByteArray file = encodeBmp(image);
    // Three two-byte pixels are six bytes, padded to eight for each of the two rows.
    ASSERT_EQ(file.size(), 54 + 2 * 8);
    EXPECT_EQ(u16At(file, 28), 16u);
    EXPECT_EQ(u32At(file, 30), 0u); // no bit fields: the default 5-5-5 layout
    for (int x = 0; x < 3; ++x) {
        const QRgb pixel = image.pixel(x, 1); // the bottom row comes first
        // qRed and its companions widen five bits to eight; shifting right by three gets the five
        // back. Pure red, 255, becomes 31 and lands in bits 10 to 14 as 0x7C00.
        const std::uint32_t expected = (std::uint32_t(qRed(pixel)) >> 3) << 10 |
                                       (std::uint32_t(qGreen(pixel)) >> 3) << 5 |
                                       (std::uint32_t(qBlue(pixel)) >> 3);
        EXPECT_EQ(u16At(file, 54 + 2 * x), expected);
    }
    const QImage back = readBmp(file);
    // The loop above covered the bottom row byte by byte; this one checks the top row by way of
    // the reader.
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(fixtures::rgbAt(back, x, 0), fixtures::rgbAt(image, x, 0));
    }
}
