/*
 * Maps a picture file's extension to the functions that read it, and builds a filter string from
 * the same table. registrationForPath cuts out the extension with loaderExtension and looks it up
 * with findRegistration. buildGraphicFilter walks the rows in the same direction, from last to
 * first, so where an extension recurs, the row that wins the lookup is also listed first.
 * passesPictureExtensionTest searches the filter text instead of the rows, so it can let through
 * names that have no reader. The table is constant, and its filter text is built on first use.
 */
#include "formats/format_table.h"

#include "error.h"
#include "formats/readers.h"

#include <array>

namespace vellumark {

namespace {

constexpr auto wmf = &readMetafile;
constexpr auto ico = &readIco;
constexpr auto ani = &readAni;
constexpr auto tga = &readTga;
constexpr auto tif = &readTiff;
constexpr auto eps = &readEps;
constexpr auto pcx = &readPcx;
constexpr auto rla = &readRla;
constexpr auto sgi = &readSgi;
constexpr auto psd = &readPsd;
constexpr auto pnm = &readPnm;
constexpr auto cel = &readCel;
constexpr auto pcd = &readPcd;
constexpr auto cut = &readCut;
constexpr auto psp = &readPsp;

// The first 50 are the first design's table, in its order; today's formats follow.
const std::array<FormatRegistration, 55> kTable = {{
    {"wmf", "Metafiles", wmf},
    {"emf", "Enhanced Metafiles", wmf},
    {"ico", "Icons", ico},
    {"bmp", "Bitmaps", readBmp, readBmpFile},
    {"jpeg", "JPEG Image File", readJpeg},
    {"jpg", "JPEG Image File", readJpeg},
    {"ani", "ANI Image", ani},
    {"gif", "CompuServe GIF Image", readGif},
    {"bmp", "Windows bitmaps", readBmp, readBmpFile},
    {"ico", "Windows icons", ico},
    {"wmf", "Windows metafiles", wmf},
    {"emf", "Windows enhanced meta files", wmf},
    {"jfif", "JFIF images", readJpeg},
    {"jpg", "JPG images", readJpeg},
    {"jpe", "JPE images", readJpeg},
    {"jpeg", "JPEG images", readJpeg},
    {"rle", "Run length encoded Windows bitmaps", readBmp, readBmpFile},
    {"dib", "Device independant Windows bitmaps", readBmp, readBmpFile},
    {"win", "Truevision images", tga},
    {"vst", "Truevision images", tga},
    {"vda", "Truevision images", tga},
    {"tga", "Truevision images", tga},
    {"icb", "Truevision images", tga},
    {"tiff", "Macintosh TIFF images", tif, readTiffFile},
    {"tif", "PC TIF images", tif, readTiffFile},
    {"fax", "GFI fax images", tif},
    {"eps", "Encapsulated Postscript images", eps},
    {"pcx", "ZSoft Paintbrush images", pcx},
    {"pcc", "ZSoft Paintbrush images", pcx},
    {"scr", "Word 5.x screen capture images", pcx},
    {"rpf", "Alias/Wavefront images", rla},
    {"rla", "Alias/Wavefront images", rla},
    {"sgi", "SGI true color images", sgi},
    {"rgba", "SGI true color images with alpha", sgi},
    {"rgb", "SGI true color images", sgi},
    {"bw", "SGI black/white images", sgi},
    {"psd", "Photoshop images", psd},
    {"pdd", "Photoshop images", psd},
    {"ppm", "Portable pixel map images", pnm},
    {"pgm", "Portable gray map images", pnm},
    {"pbm", "Portable bitmap images", pnm},
    {"cel", "Autodesk images", cel},
    {"pic", "Autodesk images", cel},
    {"pcd", "Kodak Photo-CD images", pcd},
    {"gif", "CompuServe images", readGif},
    {"cut", "Dr. Halo images", cut},
    {"psp", "Paintshop Pro images", psp},
    {"png", "Portable network graphic images", readPng},
    {"gif", "GIF Image", readGif},
    {"png", "Portable Network Graphics", readPng},
    {"heic", "HEIF images", readHeif},
    {"heif", "HEIF images", readHeif},
    {"avif", "AVIF images", readHeif},
    {"webp", "WebP images", readWebp},
    {"jxl", "JPEG XL images", readJxl},
}};

// Only A to Z change, as the filter search expects.
QString asciiLower(QString text) {
    for (QChar& c : text) {
        if (c >= u'A' && c <= u'Z') {
            c = QChar(c.unicode() + ('a' - 'A'));
        }
    }
    return text;
}

bool isPathSeparator(QChar c) {
#ifdef Q_OS_WIN
    // On Windows a colon also ends the folder part, as in "C:photo.bmp"; elsewhere a colon or
    // backslash is an ordinary character of the name.
    return c == u'\\' || c == u'/' || c == u':';
#else
    return c == u'/';
#endif
}

} // namespace

std::span<const FormatRegistration> formatTable() {
    return kTable;
}

const FormatRegistration* findRegistration(std::span<const FormatRegistration> table,
                                           QStringView extension) {
    if (extension.isEmpty()) {
        return nullptr;
    }
    // Backwards, so that a later row overrides an earlier one: "jpg" finds "JPG images", not "JPEG
    // Image File".
    for (auto it = table.rbegin(); it != table.rend(); ++it) {
        if (extension.compare(QLatin1StringView(it->extension), Qt::CaseInsensitive) == 0) {
            return &*it;
        }
    }
    return nullptr;
}

const FormatRegistration& registrationForPath(const QString& path) {
    const QString extension = loaderExtension(path);
    const FormatRegistration* registration = findRegistration(formatTable(), extension);
    // A name without an extension ends here too, and its message then reads "(.)". The reference
    // returned below stays valid because the table is static.
    if (!registration) {
        throw Error(QStringLiteral("Unknown picture file extension (.%1)").arg(extension));
    }
    return *registration;
}

QString buildGraphicFilter(std::span<const FormatRegistration> table) {
    QString descriptions;
    QString patterns;
    int taken = 0;
    for (auto it = table.rbegin(); it != table.rend(); ++it) {
        const QString extension = QString::fromLatin1(it->extension);
        // Skipped before any separator is added, so a row without an extension leaves no empty
        // entry.
        if (extension.isEmpty()) {
            continue;
        }
        if (taken > 0) {
            descriptions += u'|';
            patterns += u';';
        }
        descriptions += QString::fromLatin1(it->description) + QStringLiteral(" (*.") + extension +
                        QStringLiteral(")|*.") + extension;
        patterns += QStringLiteral("*.") + extension;
        ++taken;
    }
    // Rows a and b with descriptions A and B give "All (*.b;*.a)|*.b;*.a|B (*.b)|*.b|A (*.a)|*.a".
    // A single row gets no "All" entry, and an empty table gives an empty string. Both arguments
    // go into one arg call, so a "%1" within a description is not replaced.
    if (taken > 1) {
        return QStringLiteral("All (%1)|%1|%2").arg(patterns, descriptions);
    }
    return descriptions;
}

const QString& graphicFilter() {
    static const QString filter = buildGraphicFilter(formatTable());
    return filter;
}

QString loaderExtension(const QString& path) {
    // Walks back to the index just after the last separator, where the file name starts.
    int start = int(path.size());
    while (start > 0 && !isPathSeparator(path[start - 1])) {
        --start;
    }
    const int dot = int(path.lastIndexOf(u'.'));
    // Covers both no dot at all (-1) and a dot in a folder name: in "/a.b/photo" the dot is at 2
    // and the name starts at 5.
    if (dot < start) {
        return {};
    }
    return path.mid(dot + 1);
}

bool passesPictureExtensionTest(const QString& fileName) {
    const int dot = int(fileName.lastIndexOf(u'.'));
    if (dot < 0) {
        return false;
    }
    // A separator after the last dot means the dot belongs to a folder, so the name itself has no
    // extension.
    for (int i = dot + 1; i < fileName.size(); ++i) {
        if (isPathSeparator(fileName[i])) {
            return false;
        }
    }
    static const QString lowerFilter = asciiLower(graphicFilter());
    // Passing is no promise of a reader: "x.jp" matches inside "*.jpg", yet registrationForPath
    // throws for it.
    return lowerFilter.contains(asciiLower(fileName.mid(dot)));
}

} // namespace vellumark
