#include "photo_tools.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>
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

void putBE32(QByteArray& out, std::uint32_t value) {
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

void putBE16(QByteArray& out, std::uint16_t value) {
    char bytes[2];
    qToBigEndian(value, bytes);
    out.append(bytes, 2);
}

void putLE32(QByteArray& out, std::uint32_t value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void putLE16(QByteArray& out, std::uint16_t value) {
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

std::uint32_t s15Fixed16(double value) {
    return std::uint32_t(std::int32_t(std::lround(value * 65536.0)));
}

QByteArray xyzTag(double x, double y, double z) {
    QByteArray tag("XYZ \0\0\0\0", 8);
    putBE32(tag, s15Fixed16(x));
    putBE32(tag, s15Fixed16(y));
    putBE32(tag, s15Fixed16(z));
    return tag;
}

QByteArray textDescriptionTag(const char* text) {
    QByteArray tag("desc\0\0\0\0", 8);
    const QByteArray ascii = QByteArray(text) + '\0';
    putBE32(tag, std::uint32_t(ascii.size()));
    tag += ascii;
    tag += QByteArray(4 + 4 + 2 + 1 + 67, '\0'); // no Unicode or ScriptCode text
    return tag;
}

} // namespace

QByteArray iccProfile(const char* description) {
    QByteArray gamma("curv\0\0\0\0", 8);
    putBE32(gamma, 1);
    putBE16(gamma, 0x0233); // 2.2 as u8Fixed8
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
    QByteArray table;
    QByteArray data;
    const std::uint32_t dataStart = 128 + 4 + 12 * std::uint32_t(tags.size());
    putBE32(table, std::uint32_t(tags.size()));
    for (const Tag& tag : tags) {
        while (data.size() % 4) {
            data.append('\0');
        }
        table.append(tag.signature, 4);
        putBE32(table, dataStart + std::uint32_t(data.size()));
        putBE32(table, std::uint32_t(tag.data.size()));
        data += tag.data;
    }
    while (data.size() % 4) {
        data.append('\0');
    }
    QByteArray header;
    putBE32(header, 128 + std::uint32_t(table.size() + data.size()));
    header += QByteArray(4, '\0');                     // preferred CMM
    putBE32(header, 0x02100000);                       // version 2.1
    header += "mntrRGB XYZ ";                          // class, colour space, connection space
    header += QByteArray(12, '\0');                    // date
    header += "acsp";                                  // signature
    header += QByteArray(4 + 4 + 4 + 4 + 8 + 4, '\0'); // platform .. rendering intent
    putBE32(header, s15Fixed16(0.9642));               // D50
    putBE32(header, s15Fixed16(1.0));
    putBE32(header, s15Fixed16(0.8249));
    header += QByteArray(128 - header.size(), '\0');
    return header + table + data;
}

QByteArray exifBlock(int orientation, const char* dateTaken) {
    QByteArray date = QByteArray(dateTaken).left(19);
    date.append('\0');
    QByteArray out("II*\0", 4);
    putLE32(out, 8);
    // IFD0 at 8: two entries, then the next-IFD link.
    const std::uint32_t exifIfd = 8 + 2 + 2 * 12 + 4;
    putLE16(out, 2);
    putLE16(out, 0x0112);
    putLE16(out, 3); // SHORT
    putLE32(out, 1);
    putLE16(out, std::uint16_t(orientation));
    putLE16(out, 0);
    putLE16(out, 0x8769);
    putLE16(out, 4); // LONG
    putLE32(out, 1);
    putLE32(out, exifIfd);
    putLE32(out, 0);
    // EXIF IFD: the date of taking, its text after the IFD.
    putLE16(out, 1);
    putLE16(out, 0x9003);
    putLE16(out, 2); // ASCII
    putLE32(out, std::uint32_t(date.size()));
    putLE32(out, exifIfd + 2 + 12 + 4);
    putLE32(out, 0);
    out += date;
    return out;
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
