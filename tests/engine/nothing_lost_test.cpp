// Files that are not what they seem: outputs named many ways, links at a save's target,
// special and shrinking inputs, damaged pictures, the memory budget of a folder run.
#include "error.h"
#include "files/folder_scan.h"
#include "files/output_place.h"
#include "files/quoted_name.h"
#include "files/regular_file.h"
#include "files/safe_save.h"
#include "fixtures.h"
#include "formats/picture_container.h"
#include "formats/writers.h"
#include "picture/memory_budget.h"
#include "steps/folder_run.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

using namespace vellumark;

namespace {

QByteArray contentsOf(const QString& path) {
    QFile file(path);
    // The marker text keeps a file that cannot be opened from looking like an empty one, and it
    // shows up in the failure message.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// A path can have several keys, and two paths count as one place as soon as a single key is common
// to both. Both lookups use the same CaseProbe.
bool shareAKey(const QString& a, const QString& b) {
    CaseProbe probe;
    const QStringList first = outputPlaceKeys(a, probe);
    for (const QString& key : outputPlaceKeys(b, probe)) {
        if (first.contains(key)) {
            return true;
        }
    }
    return false;
}

// A folder on a file system that ignores case, when the test run has one (./test.sh mounts
// an exFAT image as root and names it here).
QString caselessFolder() {
    // Gives an empty string when the variable is not set, which the test below takes as the signal
    // to skip.
    return qEnvironmentVariable("VELLUMARK_TEST_CASELESS_DIR");
}

} // namespace

TEST(OutputPlaces, OneFileHoweverItIsNamed) {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("in");
    fixtures::writeFile(dir, "in/p.jpg", "x");
    fixtures::writeFile(dir, "in/q.jpg", "x");
    QFile::link(dir.filePath("in"), dir.filePath("alias"));
    QDir(dir.path()).mkpath("out");
    QFile::link(dir.filePath("in/p.jpg"), dir.filePath("out/link.jpg"));
    // A hard link is a second name for the same file, with no link to follow, so comparing
    // resolved paths cannot find it. Both names must lie on one file system, which the shared
    // temporary folder ensures.
    ASSERT_EQ(::link(QFile::encodeName(dir.filePath("in/p.jpg")).constData(),
                     QFile::encodeName(dir.filePath("out/hard.jpg")).constData()),
              0);
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // Some rows name folders that do not exist, such as in/new and new/x, so the file system
    // cannot resolve them and the keys have to work from the path's text there. The rows with
    // capitals expect different places, so the temporary folder must be on a file system where
    // case counts.
    const Case cases[] = {
        {"in/p.jpg", "alias/p.jpg", true},         // a link to the folder
        {"in/p.jpg", "out/link.jpg", true},        // a link at the output
        {"in/p.jpg", "out/hard.jpg", true},        // a hard link
        {"in/p.jpg", "in/new/../p.jpg", true},     // out of a folder the run would make
        {"in/p.jpg", "in/./p.jpg", true},          // spelt another way
        {"new/a/b.png", "new/x/../a/b.png", true}, // both in folders still to be made
        {"alias/new/b.png", "in/new/b.png", true}, // made under a link to the folder
        {"in/p.jpg", "in/q.jpg", false},
        {"in/p.jpg", "in/P.jpg", false}, // a case twin where case counts
        {"new/b.png", "NEW/b.png", false},
        {"new/b.png", "new/b.jpg", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shareAKey(dir.filePath(c.a), dir.filePath(c.b)), c.same) << c.a << " " << c.b;
    }
}

TEST(OutputPlaces, CaseTwinsAreOneFileWhereTheFileSystemIgnoresCase) {
    const QString caseless = caselessFolder();
    if (caseless.isEmpty()) {
        GTEST_SKIP() << "no case-insensitive file system here: ./test.sh mounts an exFAT image "
                        "as root (exfat-fuse) and names it in VELLUMARK_TEST_CASELESS_DIR";
    }
    // The folder is made inside the caseless mount, since case handling depends on the file system
    // that holds the path. Qt replaces the XXXXXX with random letters.
    QTemporaryDir dir(caseless + "/places-XXXXXX");
    ASSERT_TRUE(dir.isValid());
    QDir(dir.path()).mkpath("DCIM");
    fixtures::writeFile(dir, "DCIM/IMG_0001.JPG", "x");
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"DCIM/IMG_0001.JPG", "DCIM/IMG_0001.jpg", true}, // exists in other capitals
        {"DCIM/IMG_0001.JPG", "dcim/img_0001.jpg", true},
        {"x/IMG_1.jpg", "X/img_1.JPG", true}, // in folders still to be made
        {"DCIM/IMG_0001.JPG", "DCIM/IMG_0002.JPG", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shareAKey(dir.filePath(c.a), dir.filePath(c.b)), c.same) << c.a << " " << c.b;
    }
    // The probe leaves nothing behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"DCIM"}));
}

TEST(FolderScan, TakesEveryFileWhateverItsCaseInNameOrder) {
    QTemporaryDir dir;
    for (const char* name : {"b.JPG", "a.jpg", "B.jpg", "A.jpg"}) {
        fixtures::writeFile(dir, name, "x");
    }
    QStringList names;
    for (const QString& path : pictureFilesInFolder(dir.path())) {
        names << QFileInfo(path).fileName();
    }
    // Names sort by letter first, and capitals come first only between names that differ in case
    // alone. Plain byte order would give A.jpg, B.jpg, a.jpg, b.JPG instead.
    EXPECT_EQ(names, QStringList({"A.jpg", "a.jpg", "B.jpg", "b.JPG"}));
}

TEST(SafeSave, ReplacesALinkAtTheTargetAndNeverWritesThroughIt) {
    QTemporaryDir dir;
    const QString notes = fixtures::writeFile(dir, "notes.txt", "keep me");
    const QString target = dir.filePath("p00.png");
    ASSERT_TRUE(QFile::link(notes, target));
    WritePictureFile(fixtures::patternImage(4, 3, QImage::Format_RGB32), target, PhotoDetails{},
                     DetailsToKeep{.details = false});
    // Opening the target for writing would follow the link and put the PNG into notes.txt. The
    // save has to replace the link itself, so the target ends up as an ordinary file.
    EXPECT_EQ(contentsOf(notes), "keep me");
    EXPECT_FALSE(QFileInfo(target).isSymLink());
    EXPECT_EQ(QImage(target).size(), QSize(4, 3));
}

TEST(SafeSave, AStoppedSaveKeepsTheOldFileAndItsTemporaryFileGoes) {
    QTemporaryDir dir;
    const QString target = fixtures::writeFile(dir, "old.png", "old");
    // An unusual mode, so that the check at the end can tell kept permissions from the usual
    // defaults of a new file.
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
    try {
        // The new bytes go to a hidden temporary file beside the target. The throw destroys the
        // SafeSave without a commit, which must remove that file and leave the target as it was.
        SafeSave save(target);
        save.write("new", 3);
        EXPECT_TRUE(QFileInfo::exists(dir.filePath(".old.png.vellumark-tmp")));
        throw Error("stopped");
    } catch (const Error&) {
    }
    EXPECT_EQ(contentsOf(target), "old");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"old.png"}));

    {
        // The inner block ends the SafeSave's life before the checks, so they also cover what its
        // destructor does after a commit.
        SafeSave save(target);
        save.write("new", 3);
        save.commit();
    }
    EXPECT_EQ(contentsOf(target), "new");
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &status), 0);
    // The mask drops the file type bits that st_mode also holds, leaving the permissions alone.
    EXPECT_EQ(status.st_mode & 0777, 0640u) << "a replaced file keeps its permissions";
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"old.png"}));
}

TEST(SafeSave, StaleTemporaryFilesAreRemovedAndNothingElse) {
    QTemporaryDir dir;
    fixtures::writeFile(dir, ".a.jpg.vellumark-tmp", "left by a killed save");
    fixtures::writeFile(dir, ".b.png.vellumark-tmp", "left by a killed save");
    fixtures::writeFile(dir, "a.jpg", "kept");
    fixtures::writeFile(dir, "vellumark-tmp", "kept");
    fixtures::writeFile(dir, ".hidden", "kept");
    // A name must have both the leading dot and the .vellumark-tmp ending to be removed. The file
    // vellumark-tmp lacks the dot and .hidden lacks the ending, so both stay, and the count is 2.
    EXPECT_EQ(removeStaleTemporaryFiles(dir.path()), 2);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              QStringList({".hidden", "a.jpg", "vellumark-tmp"}));
    EXPECT_EQ(temporaryPathFor("out/p.png"), "out/.p.png.vellumark-tmp");
}

TEST(RegularFiles, OnlyRegularFilesAreReadAndOthersFailAtOnce) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath("pipe.jpg");
    // Opening a pipe for reading normally waits until something opens it for writing, and nothing
    // here does. The type must therefore be found out without such a wait.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The link leads to a device that gives zeros without end, so the check must look at what the
    // link points to, not at the link.
    ASSERT_TRUE(QFile::link("/dev/zero", dir.filePath("zero.jpg")));
    QDir(dir.path()).mkpath("folder.jpg");
    struct Case {
        const char* name;
        const char* reason;
    };
    const Case cases[] = {
        {"pipe.jpg", "It is a pipe, not a file"},
        {"zero.jpg", "It is a device, not a file"},
        {"folder.jpg", "It is a folder"},
    };
    for (const Case& c : cases) {
        QElapsedTimer clock;
        clock.start();
        PictureContainer picture;
        try {
            picture.loadFromFile(dir.filePath(c.name));
            ADD_FAILURE() << c.name << " was read";
        } catch (const Error& error) {
            EXPECT_EQ(
                error.message(),
                QStringLiteral("Cannot open file \"%1\". %2").arg(dir.filePath(c.name), c.reason));
        }
        // A generous limit for a refusal that should come at once; it catches a reader that waits
        // or reads for a while before giving up.
        EXPECT_LT(clock.elapsed(), 5000) << c.name;
        EXPECT_THROW(readSmallRegularFile(dir.filePath(c.name), kSmallFileLimit, "a recipe"), Error)
            << c.name;
    }
    // One byte over the limit must be refused, while the file of exactly kSmallFileLimit bytes
    // further down must be read whole: the limit itself is allowed.
    const QString big = fixtures::writeFile(dir, "big.ini", QByteArray(kSmallFileLimit + 1, 'x'));
    try {
        readSmallRegularFile(big, kSmallFileLimit, "a settings file");
        ADD_FAILURE() << "a file over the limit was read";
    } catch (const Error& error) {
        EXPECT_EQ(
            error.message(),
            QStringLiteral("%1 is over 1024 KB, too big for a settings file").arg(quotedName(big)));
    }
    const QString limit = fixtures::writeFile(dir, "limit.ini", QByteArray(kSmallFileLimit, 'x'));
    EXPECT_EQ(readSmallRegularFile(limit, kSmallFileLimit, "a settings file").size(),
              kSmallFileLimit);
}

// Files over 256 MB were once mapped, and another program shortening one killed the whole
// process with SIGBUS. A file cut short while it is read now fails that picture, or gives
// what arrived; this process lives on either way.
TEST(RegularFiles, AFileShortenedWhileItIsReadFailsThatPictureOnly) {
    QTemporaryDir dir;
    const QString path = dir.filePath("big.bmp");
    // A 24-bit BMP of 11000 x 8800 pixels (290 MB of pixels), sparse on disk.
    const int width = 11000;
    const int height = 8800;
    const qint64 pixelBytes = qint64(width) * 3 * height;
    QByteArray header(54, '\0');
    // Writes a 32-bit number lowest byte first, as BMP stores it: 54 becomes 36 00 00 00 in hex.
    const auto put32 = [&](int at, quint32 value) {
        for (int i = 0; i < 4; ++i) {
            header[at + i] = char((value >> (8 * i)) & 0xFF);
        }
    };
    header[0] = 'B';
    header[1] = 'M';
    // The fields are the file size, the offset of the pixels (54), the size of the second header
    // (40), the width and the height, then one plane and 24 bits a pixel. Those left at zero
    // include the compression, which means none.
    put32(2, quint32(54 + pixelBytes));
    put32(10, 54);
    put32(14, 40);
    put32(18, width);
    put32(22, height);
    header[26] = 1;
    header[28] = 24;
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(header);
        // Growing the file by resize sets its length without writing the pixels, which read back
        // as zeros.
        ASSERT_TRUE(file.resize(54 + pixelBytes));
    }
    std::atomic<bool> started{false};
    std::thread shortener([&] {
        while (!started.load()) {
            std::this_thread::yield();
        }
        // The pause lets the load get under way, so that the cut to a tenth of the pixels lands in
        // the middle of it. The timing is not certain, which is why the test accepts more than one
        // outcome.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        QFile::resize(path, 54 + pixelBytes / 10);
    });
    PictureContainer picture;
    bool failed = false;
    // Set just before the load, so the shortener's pause counts from the start of the reading and
    // not from the start of the thread.
    started.store(true);
    try {
        picture.loadFromFile(path);
    } catch (const Error& error) {
        failed = true;
        EXPECT_TRUE(error.message().startsWith("BMP: ")) << error.message().toStdString();
    }
    // The thread must be joined before the function can return, because destroying a std::thread
    // that is still joinable ends the process.
    shortener.join();
    // No error and no damage means that the cut came too late to test anything, so the test
    // reports a skip and not a pass.
    if (!failed && picture.damage().isEmpty()) {
        GTEST_SKIP() << "the whole file was read before it was shortened";
    }
    SUCCEED() << "this process was not killed";
}

TEST(DamagedPictures, APictureCutShortLoadsAndSaysWhatIsMissing) {
    QTemporaryDir dir;
    // Noise compresses badly, so the data is spread over all the rows and half of the bytes leaves
    // many rows missing. A plain picture could lose far less.
    const QImage picture = fixtures::noiseImage(64, 96, QImage::Format_RGB32, 3);
    struct Case {
        const char* name;
        const char* format;
        const char* damage; // the start of what the container reports
    };
    const Case cases[] = {
        {"half.jpg", "JPEG", "JPEG: the file is cut short: rows "},
        {"half.png", "PNG", "PNG: the file is cut short: rows "},
    };
    for (const Case& c : cases) {
        QByteArray whole;
        QBuffer buffer(&whole);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(picture.save(&buffer, c.format, 90));
        PictureContainer loaded;
        // The whole file is loaded first to show that the damage reported later comes from the cut
        // and not from the way the file was encoded.
        loaded.loadFromFile(fixtures::writeFile(dir, QString("whole-") + c.name, whole));
        EXPECT_TRUE(loaded.damage().isEmpty()) << c.name;

        const QString cut = fixtures::writeFile(dir, c.name, whole.left(whole.size() / 2));
        // The same container is loaded again, so its state must change from undamaged to damaged.
        // The size still comes from the header, which lies in the half that was kept.
        loaded.loadFromFile(cut);
        EXPECT_EQ(loaded.width(), 64) << c.name;
        EXPECT_EQ(loaded.height(), 96) << c.name;
        // The first missing row depends on the encoder, so only the text before and after that
        // number is checked.
        EXPECT_TRUE(loaded.damage().startsWith(QString::fromUtf8(c.damage)))
            << c.name << ": " << loaded.damage().toStdString();
        EXPECT_TRUE(loaded.damage().endsWith(" to 96 are missing and shown grey") ||
                    loaded.damage().endsWith(" to 96 are missing and shown white"))
            << loaded.damage().toStdString();
        // The damage is the loaded picture's; a picture made from nothing has none.
        PictureContainer copy;
        copy.assign(loaded);
        EXPECT_EQ(copy.damage(), loaded.damage());
        copy.assignBitmap(QImage(2, 2, QImage::Format_RGB32));
        EXPECT_TRUE(copy.damage().isEmpty());
    }
}

TEST(MemoryBudget, APictureWaitsForRoomOrFailsAloneWhenItCannotFit) {
    const std::int64_t cost = pictureMemoryCost(1000, 1000);
    // Two and a half times the cost of one picture: two fit and a third does not, with half a
    // picture to spare so that rounding cannot decide the result.
    MemoryBudget budget(cost * 5 / 2); // room for two at a time
    {
        PictureMemoryClaim claim(budget);
        try {
            // This picture could never fit, so waiting for room would hang; it must throw at once.
            // The 2930 MB works out at about 12 bytes for each of the 256 million pixels.
            claim.declare("GIF", 16000, 16000);
            ADD_FAILURE() << "a picture larger than the budget was let in";
        } catch (const Error& error) {
            EXPECT_TRUE(error.message().startsWith(
                "GIF: the picture of 16000 x 16000 pixels needs about 2930 MB, more than the "
                "memory budget of "))
                << error.message().toStdString();
        }
    }
    std::atomic<int> atWork{0};
    std::atomic<int> mostAtWork{0};
    std::vector<std::thread> jobs;
    for (int j = 0; j < 6; ++j) {
        jobs.emplace_back([&] {
            for (int k = 0; k < 5; ++k) {
                // The claim lives for one turn of the loop, and its end gives the room back to the
                // waiting threads. Declared outside the loop, it would hold the room between
                // pictures.
                PictureMemoryClaim claim(budget);
                claim.declare("PNG", 1000, 1000);
                const int now = ++atWork;
                int most = mostAtWork.load();
                // Raises the shared maximum without a lock. When another thread changed it first,
                // the exchange fails and loads the new value into most, so the loop tests again
                // and stops once now is no longer larger.
                while (now > most && !mostAtWork.compare_exchange_weak(most, now)) {
                }
                // Holds the claim long enough for the threads to overlap; without the pause two
                // might not be seen at work together.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                // Lowered while the claim is still held. The other way round, a waiting thread
                // could get in and be counted before this one was taken off, showing 3 at work
                // with only 2 claims.
                --atWork;
            }
        });
    }
    for (std::thread& job : jobs) {
        job.join();
    }
    // Exactly 2 checks both sides: more would break the budget, and fewer would mean that pictures
    // wait although there is room.
    EXPECT_EQ(mostAtWork.load(), 2);
    EXPECT_EQ(budget.peak(), 2 * cost);
    // Outside a folder run nothing is claimed.
    EXPECT_NO_THROW(declarePictureSize("GIF", 16000, 16000));
}

// A plain 8-bit RGB TIFF in uncompressed strips, as libtiff writes it.
bool writePlainTiff(const QString& path, const QImage& picture) {
    TIFF* tif = TIFFOpen(path.toLocal8Bit().constData(), "w");
    if (!tif) {
        return false;
    }
    // TIFFSetField is variadic and converts nothing, so the casts give each tag the integer type
    // that libtiff reads.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(picture.width()));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(picture.height()));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(3));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, std::uint16_t(8));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // RGB888 holds red, green and blue bytes in the order a contiguous RGB TIFF stores them; the
    // 32-bit rows of the source would be read wrongly.
    const QImage rows = picture.convertToFormat(QImage::Format_RGB888);
    bool written = true;
    for (int y = 0; y < rows.height() && written; ++y) {
        // libtiff takes a pointer to non-const data even for writing, hence the cast. The loop
        // stops at the first row that is not written.
        written = TIFFWriteScanline(tif, const_cast<uchar*>(rows.constScanLine(y)),
                                    std::uint32_t(y), 0) == 1;
    }
    TIFFClose(tif);
    return written;
}

// The run's own accounting: four bombs at four jobs, a budget with room for one. In each
// format whose big files are read from the open file, and in one read whole.
TEST(MemoryBudget, AFolderRunKeepsItsPicturesWithinTheBudget) {
    QImage bomb(2000, 2000, QImage::Format_RGB32);
    // One flat colour packs into a tiny PNG but still takes the full 2000 x 2000 pixels once
    // decoded, so the file size says nothing about the memory needed.
    bomb.fill(qRgb(1, 2, 3));
    for (const char* format : {"png", "bmp", "tif"}) {
        SCOPED_TRACE(format);
        QTemporaryDir dir;
        ASSERT_TRUE(QDir(dir.path()).mkpath("in"));
        for (int i = 0; i < 4; ++i) {
            const QString path = dir.filePath(QString("in/bomb%1.%2").arg(i).arg(format));
            ASSERT_TRUE(QLatin1String(format) == u"tif" ? writePlainTiff(path, bomb)
                                                        : bomb.save(path));
        }
        const steps::FolderRunPlan plan =
            steps::planFolderRun({dir.filePath("in")}, dir.filePath("out/{stem}.bmp"));
        steps::FolderRunSetup setup;
        setup.jobs = 4;
        const std::int64_t one = pictureMemoryCost(2000, 2000);
        // Room for one and a half pictures, so a second must wait although four jobs are ready to
        // run.
        setup.memoryBudget = one * 3 / 2;
        const std::atomic<bool> cancel{false};
        const steps::FolderRunSummary summary = steps::runFolder(plan, setup, cancel, {});
        // All four must be finished: a picture without room waits its turn and does not fail.
        EXPECT_EQ(summary.labelled, 4);
        EXPECT_EQ(summary.memoryBudget, one * 3 / 2);
        // The peak must equal the cost of one picture. Twice that would mean two were let in
        // together, and less that a picture was read without its full claim.
        EXPECT_EQ(summary.peakClaimed, one) << "one bomb at a time";
    }
}

TEST(Messages, NamesAreQuotedAndControlCharactersEscaped) {
    EXPECT_EQ(quotedName("in/a b.jpg"), "\"in/a b.jpg\"");
    // The %3 must come through as it is, since Qt's arg() would take it for a placeholder if the
    // name were used as a pattern.
    EXPECT_EQ(quotedName("odd%3name.recipe"), "\"odd%3name.recipe\"");
    // A raw line break in a name would split a message, and the rest of this name would then read
    // like the summary line of a run.
    EXPECT_EQ(quotedName("x\n3 labelled, 0 failed in 0.1 s.jpg"),
              "\"x\\n3 labelled, 0 failed in 0.1 s.jpg\"");
    EXPECT_EQ(escapedName(QString("a\tb\x1b[2Jc") + QChar(0x9b) + QChar(0x2028)),
              "a\\tb\\x1b[2Jc\\x9b\\u2028");
    // Printable letters outside ASCII are kept, so names in other scripts stay readable.
    EXPECT_EQ(escapedName("Ünïcödé 写真.jpg"), "Ünïcödé 写真.jpg");
}
