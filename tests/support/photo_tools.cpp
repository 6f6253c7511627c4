#include "photo_tools.h"

#include "byte_builder.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace fixtures {

QString findTool(const char* name) {
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

bool runTool(const char* name, const QStringList& arguments, QString* log) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(findTool(name), arguments);
    const bool finished = process.waitForFinished(120000);
    const QString output = QString::fromLocal8Bit(process.readAll());
    if (log) {
        *log = output;
    }
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QByteArray readWholeFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

namespace {

std::uint32_t s15Fixed16(double value) {
    return std::uint32_t(std::int32_t(std::lround(value * 65536.0)));
}

QByteArray xyzTag(double x, double y, double z) {
    return ByteBuilder()
        .text("XYZ ")
        .u32be(0)
        .u32be(s15Fixed16(x))
        .u32be(s15Fixed16(y))
        .u32be(s15Fixed16(z));
}

QByteArray textDescriptionTag(const char* text) {
    const QByteArray ascii = QByteArray(text) + '\0';
    return ByteBuilder()
        .text("desc")
        .u32be(0)
        .u32be(std::uint32_t(ascii.size()))
        .append(ascii)
        .fill(4 + 4 + 2 + 1 + 67); // no Unicode or ScriptCode text
}

// Pads to the next multiple of four bytes, as profile tags are aligned.
void alignTo4(ByteBuilder& bytes) {
    bytes.padTo((bytes.size() + 3) / 4 * 4);
}

} // namespace

QByteArray iccProfile(const char* description) {
    const QByteArray gamma = ByteBuilder().text("curv").u32be(0).u32be(1).u16be(0x0233); // 2.2
    struct Tag {
        const char* signature;
        QByteArray data;
    };
    const std::vector<Tag> tags = {
        {"desc", textDescriptionTag(description)},
        {"wtpt", xyzTag(0.9642, 1.0, 0.8249)},
        {"rXYZ", xyzTag(0.4361, 0.2225, 0.0139)},
        {"gXYZ", xyzTag(0.3851, 0.7169, 0.0971)},
        {"bXYZ", xyzTag(0.1431, 0.0606, 0.7141)},
        {"rTRC", gamma},
        {"gTRC", gamma},
        {"bTRC", gamma},
        {"cprt", QByteArray("text\0\0\0\0No copyright, test fixture\0", 35)},
    };
    ByteBuilder table;
    ByteBuilder data;
    const std::uint32_t dataStart = 128 + 4 + 12 * std::uint32_t(tags.size());
    table.u32be(std::uint32_t(tags.size()));
    for (const Tag& tag : tags) {
        alignTo4(data);
        table.append(QByteArray(tag.signature, 4))
            .u32be(dataStart + std::uint32_t(data.size()))
            .u32be(std::uint32_t(tag.data.size()));
        data.append(tag.data);
    }
    alignTo4(data);
    ByteBuilder header;
    header.u32be(128 + std::uint32_t(table.size() + data.size()))
        .fill(4)                     // preferred CMM
        .u32be(0x02100000)           // version 2.1
        .text("mntrRGB XYZ ")        // class, colour space, connection space
        .fill(12)                    // date
        .text("acsp")                // signature
        .fill(4 + 4 + 4 + 4 + 8 + 4) // platform .. rendering intent
        .u32be(s15Fixed16(0.9642))   // D50
        .u32be(s15Fixed16(1.0))
        .u32be(s15Fixed16(0.8249))
        .padTo(128);
    return header.data() + table.data() + data.data();
}

QByteArray exifBlock(int orientation, const char* dateTaken) {
    QByteArray date = QByteArray(dateTaken).left(19);
    date.append('\0');
    // IFD0 at 8: the orientation and the link to the EXIF IFD, then the next-IFD link; the
    // EXIF IFD holds the date of taking, its text after the IFD.
    const std::uint32_t exifIfd = 8 + 2 + 2 * 12 + 4;
    return ByteBuilder()
        .append(QByteArray("II*\0", 4))
        .u32le(8)
        .u16le(2)
        .u16le(0x0112)
        .u16le(3) // SHORT
        .u32le(1)
        .u16le(unsigned(orientation))
        .u16le(0)
        .u16le(0x8769)
        .u16le(4) // LONG
        .u32le(1)
        .u32le(exifIfd)
        .u32le(0)
        .u16le(1)
        .u16le(0x9003)
        .u16le(2) // ASCII
        .u32le(std::uint32_t(date.size()))
        .u32le(exifIfd + 2 + 12 + 4)
        .u32le(0)
        .append(date);
}

int maxChannelDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) {
        return -1;
    }
    const QImage left = a.convertToFormat(QImage::Format_RGB888);
    const QImage right = b.convertToFormat(QImage::Format_RGB888);
    int worst = 0;
    for (int y = 0; y < left.height(); ++y) {
        const uchar* p = left.constScanLine(y);
        const uchar* q = right.constScanLine(y);
        for (int i = 0; i < left.width() * 3; ++i) {
            worst = std::max(worst, std::abs(int(p[i]) - int(q[i])));
        }
    }
    return worst;
}

} // namespace fixtures
