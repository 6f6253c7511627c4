// The XMP packet and IPTC datasets read from every format that carries them, and the fields
// read from a photo's blocks, damaged ones included.
#include "formats/photo_blocks.h"
#include "formats/photo_fields.h"
#include "formats/picture_container.h"
#include "formats/writers.h"
#include "photo_tools.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <tiffio.h>

namespace vellumark {
namespace {

using fixtures::runTool;

QImage smallPicture() {
    QImage image(16, 12, QImage::Format_BGR888);
    image.fill(QColor(90, 120, 150));
    return image;
}

// A small RGB TIFF written by libtiff in the byte order asked for ("wl" or "wb").
void writeTiff(const QString& path, const char* mode) {
    TIFF* tif = TIFFOpen(path.toLocal8Bit().constData(), mode);
    ASSERT_TRUE(tif);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);
    std::uint8_t row[12] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    for (std::uint32_t y = 0; y < 2; ++y) {
        TIFFWriteScanline(tif, row, y, 0);
    }
    TIFFClose(tif);
}

PhotoDetails detailsOfFile(const QString& path) {
    PictureContainer picture;
    picture.loadFromFile(path);
    return picture.photoDetails();
}

TEST(PhotoBlocks, XmpAndIptcReadFromEveryFormatThatCarriesThem) {
    REQUIRE_TOOL("exiftool");
    QTemporaryDir dir;
    struct Case {
        const char* name;
        bool iptc; // the format holds IPTC datasets as exiftool writes them
    };
    const Case cases[] = {
        {"photo.jpg", true},   {"photo.png", true},  {"little.tif", true},  {"big.tif", true},
        {"photo.webp", false}, {"photo.jxl", false}, {"photo.avif", false}, {"photo.heic", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        const QString name = QString::fromLatin1(c.name);
        if (name == "little.tif" || name == "big.tif") {
            writeTiff(path, name == "big.tif" ? "wb" : "wl");
        } else if (name.endsWith(".heic")) {
            if (fixtures::findTool("heif-enc").isEmpty()) {
                continue;
            }
            const QString png = dir.filePath("for-heic.png");
            WritePictureFile(smallPicture(), png);
            ASSERT_TRUE(runTool("heif-enc", {png, "-o", path}));
        } else {
            WritePictureFile(smallPicture(), path);
        }
        QString log;
        // -m: exiftool puts a bare JPEG XL codestream in a container, which it calls a
        // minor error.
        ASSERT_TRUE(runTool(
            "exiftool",
            {"-q", "-q", "-m", "-overwrite_original", "-XMP-dc:Title=Harbour at dusk",
             "-XMP-dc:Description=Described in XMP",
             c.iptc ? "-IPTC:Caption-Abstract=Boats in the evening" : "-XMP-dc:Creator=Ann", path},
            &log))
            << log.toStdString();
        const PhotoDetails details = detailsOfFile(path);
        EXPECT_TRUE(details.xmp.contains("Harbour at dusk"));
        const PhotoFields fields = readPhotoFields(details);
        EXPECT_EQ(fields.title, "Harbour at dusk");
        if (c.iptc) {
            ASSERT_TRUE(details.iptc.startsWith('\x1c'));
            // IPTC's caption wins over XMP's description.
            EXPECT_EQ(fields.caption, "Boats in the evening");
        } else {
            EXPECT_TRUE(details.iptc.isEmpty());
            EXPECT_EQ(fields.caption, "Described in XMP");
            EXPECT_EQ(fields.artist, "Ann");
        }
    }
}

TEST(PhotoBlocks, ImageResourcesGiveTheirIptcOnlyWhenWhole) {
    const QByteArray datasets("\x1c\x02\x78\x00\x03"
                              "Sea",
                              8);
    // "8BIM", id, an empty name padded to two bytes, the size, the data padded to even.
    const auto resource = [](std::uint16_t id, const QByteArray& data, std::uint32_t size) {
        QByteArray bytes("8BIM");
        bytes += char(id >> 8);
        bytes += char(id & 0xFF);
        bytes += QByteArray(2, '\0');
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes += char((size >> shift) & 0xFF);
        }
        bytes += data;
        if (data.size() % 2) {
            bytes += '\0';
        }
        return bytes;
    };
    const auto iptcOf = [](const QByteArray& block) {
        return iptcFromImageResources(
            {reinterpret_cast<const std::uint8_t*>(block.constData()), std::size_t(block.size())});
    };
    const QByteArray other = resource(0x03ED, QByteArray("abc"), 3);
    EXPECT_EQ(iptcOf(resource(0x0404, datasets, 8)), datasets);
    EXPECT_EQ(iptcOf(other + resource(0x0404, datasets, 8)), datasets);
    EXPECT_TRUE(iptcOf(resource(0x0404, datasets, 9)).isEmpty()); // size beyond the block
    EXPECT_TRUE(iptcOf(resource(0x0404, datasets, 0xFFFFFFFF)).isEmpty());
    EXPECT_TRUE(iptcOf(other).isEmpty());
    EXPECT_TRUE(iptcOf(QByteArray("8BIM\x04\x04", 6)).isEmpty()); // cut short
    EXPECT_TRUE(iptcOf(QByteArray("XXXX") + resource(0x0404, datasets, 8)).isEmpty());
}

TEST(PhotoFields, DamagedBlocksGiveEmptyValues) {
    REQUIRE_TOOL("exiftool");
    QTemporaryDir dir;
    const QString tagged = dir.filePath("tagged.jpg");
    WritePictureFile(smallPicture(), tagged);
    ASSERT_TRUE(runTool("exiftool", {"-q", "-overwrite_original", "-Model=Camera One",
                                     "-XMP-dc:Title=Whole", "-IPTC:ObjectName=Named", tagged}));
    const PhotoDetails whole = detailsOfFile(tagged);
    ASSERT_EQ(readPhotoFields(whole).model, "Camera One");

    struct Case {
        const char* what;
        PhotoDetails details;
        bool partial = false; // what lies before the cut may still be read, and only that
    };
    std::vector<Case> cases;
    for (qsizetype cut : {qsizetype(8), whole.exif.size() / 2, whole.exif.size() - 3}) {
        PhotoDetails details;
        details.exif = whole.exif.left(cut);
        cases.push_back({"EXIF cut short", details, cut > 8});
    }
    {
        PhotoDetails details;
        details.exif = QByteArray("MM\0*\xff\xff\xff\xf0", 8) + QByteArray(64, '\xff');
        cases.push_back({"EXIF pointing past its end", details});
    }
    // The packet ends in padding: the cuts fall inside its XML.
    for (qsizetype cut :
         {qsizetype(10), whole.xmp.indexOf("Whole") + 2, whole.xmp.indexOf("</x:xmpmeta>")}) {
        PhotoDetails details;
        details.xmp = whole.xmp.left(cut);
        cases.push_back({"XMP cut short", details});
    }
    {
        PhotoDetails details;
        details.xmp = "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"aaaaaaaa\">"
                      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
                      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                      "<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                      "dc:format=\"&b;\"/></rdf:RDF></x:xmpmeta>";
        cases.push_back({"XMP with entities", details});
    }
    {
        PhotoDetails details;
        details.iptc = QByteArray("\x1c\x02\x05\x7f\xff", 5) + "Named";
        cases.push_back({"IPTC dataset longer than the block", details});
    }
    {
        PhotoDetails details;
        details.iptc = QByteArray("\x1c\x02\x05\x80\x04\xff\xff\xff\xff", 9);
        cases.push_back({"IPTC extended length beyond the block", details});
    }
    {
        PhotoDetails details;
        details.exif = QByteArray(300, '\x5a');
        details.xmp = QByteArray(300, '\x5a');
        details.iptc = QByteArray(300, '\x5a');
        cases.push_back({"noise", details});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PhotoFields fields;
        EXPECT_NO_THROW(fields = readPhotoFields(c.details));
        EXPECT_TRUE(fields.title.isEmpty());
        EXPECT_TRUE(fields.caption.isEmpty());
        if (c.partial) {
            EXPECT_TRUE(fields.model.isEmpty() || fields.model == "Camera One")
                << qPrintable(fields.model);
        } else {
            EXPECT_TRUE(fields.model.isEmpty());
        }
        EXPECT_FALSE(fields.taken.isValid());
    }

    // A JPEG whose image resources lie about their size loads, without IPTC.
    QByteArray file = fixtures::readWholeFile(tagged);
    const qsizetype resources = file.indexOf("8BIM\x04\x04");
    ASSERT_GT(resources, 0);
    // The resource's 4-byte size follows its id and its empty, padded name.
    file[resources + 8] = '\x7f';
    const QString lying = dir.filePath("lying.jpg");
    QFile out(lying);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(file);
    out.close();
    const PhotoDetails details = detailsOfFile(lying);
    EXPECT_TRUE(details.iptc.isEmpty());
    EXPECT_EQ(readPhotoFields(details).title, "Whole");
}

} // namespace
} // namespace vellumark
