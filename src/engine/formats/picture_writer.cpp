#include "error.h"
#include "files/quoted_name.h"
#include "files/safe_save.h"
#include "formats/details_for_save.h"
#include "formats/format_table.h"
#include "formats/writers.h"
#include "picture/colour_management.h"
#include "progress.h"

#include <QFile>
#include <QFileInfo>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vellumark {

namespace {

struct PictureWriter {
    const char* extension; // with the dot, lower case
    void (*write)(const QImage& bitmap, const PhotoDetails& details, const ByteSink& sink);
    // Formats that cannot carry a profile get the pixels as sRGB, so they look the same.
    bool carriesProfile = true;
};

// A writer for a format that carries no photo details.
template <void (*write)(const QImage&, const ByteSink&)>
void withoutDetails(const QImage& bitmap, const PhotoDetails&, const ByteSink& sink) {
    write(bitmap, sink);
}

template <QByteArray (*encode)(const QImage&)>
void writeWhole(const QImage& bitmap, const ByteSink& sink) {
    const QByteArray bytes = encode(bitmap);
    sink(bytes.constData(), bytes.size());
}

// A writer that makes the whole file before handing it over, details included.
template <QByteArray (*encode)(const QImage&, const PhotoDetails&)>
void wholeWithDetails(const QImage& bitmap, const PhotoDetails& details, const ByteSink& sink) {
    const QByteArray bytes = encode(bitmap, details);
    sink(bytes.constData(), bytes.size());
}

QByteArray encodeEmfForScreen(const QImage& bitmap) {
    return encodeEmf(bitmap, screenReferenceDevice());
}

// Compared in this order; the first equal extension chooses the writer.
constexpr std::array<PictureWriter, 11> kWriters = {{
    {".bmp", withoutDetails<writeBmp>, false},
    {".jpg", writeJpegWithDetails},
    {".jpeg", writeJpegWithDetails},
    {".png", writePngWithDetails},
    {".gif", withoutDetails<writeWhole<encodeGif>>, false},
    {".emf", withoutDetails<writeWhole<encodeEmfForScreen>>, false},
    {".webp", wholeWithDetails<encodeWebp>},
    {".avif", wholeWithDetails<encodeAvif>},
    {".jxl", writeJxl},
    {".tif", wholeWithDetails<encodeTiff>},
    {".tiff", wholeWithDetails<encodeTiff>},
}};

// Only A to Z change: the comparison is of plain ASCII extensions.
QString asciiLower(QString text) {
    for (QChar& c : text) {
        if (c >= u'A' && c <= u'Z') {
            c = QChar(c.unicode() + ('a' - 'A'));
        }
    }
    return text;
}

[[noreturn]] void failCreate(const QString& path, const QString& reason) {
    throw Error(QStringLiteral("Cannot create file %1. %2")
                    .arg(quotedName(QFileInfo(path).absoluteFilePath()), reason));
}

// The bytes go to a temporary file beside the target, which replaces the target only once
// the writer has finished and, when it replaces a file, the bytes are on the disk: a full
// disk, a refused rename, an encoder error or a stopped save leaves the old file as it was.
void replaceAtomically(const QString& path, const PictureWriter& writer, const QImage& bitmap,
                       const PhotoDetails& details) {
    SafeSave file(path);
    const ByteSink sink = [&](const char* data, qsizetype size) {
        // A stopped save leaves here; the temporary file goes with the SafeSave.
        throwIfCancelled();
        file.write(data, size);
    };
    writer.write(bitmap, details, sink);
    file.commit();
}

#if defined(__linux__)
// A file with no name until it is complete; closing it unnamed leaves nothing behind.
class UnnamedFile {
public:
    explicit UnnamedFile(const QString& folder)
        : fd_(::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC,
                     0666)) {}
    ~UnnamedFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    UnnamedFile(const UnnamedFile&) = delete;
    UnnamedFile& operator=(const UnnamedFile&) = delete;

    int fd() const { return fd_; }

private:
    int fd_;
};

enum class NewFileOutcome { Written, NameTaken, Unsupported };

// A save to a name nothing has yet. Nothing old can be lost, so the bytes are not flushed
// on their own: a folder run flushes all it wrote at its end, and the system does the rest
// soon after. The name is given only to a complete file, and never over one that appeared
// in the meantime.
NewFileOutcome writeNewFile(const QString& path, const PictureWriter& writer, const QImage& bitmap,
                            const PhotoDetails& details) {
    const QFileInfo info(path);
    const UnnamedFile file(info.absolutePath());
    if (file.fd() < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
            return NewFileOutcome::Unsupported; // the file system has no unnamed files
        }
        failCreate(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    const ByteSink sink = [&](const char* data, qsizetype size) {
        throwIfCancelled();
        qsizetype written = 0;
        while (written < size) {
            const ssize_t step = ::write(file.fd(), data + written, size_t(size - written));
            if (step < 0 && errno == EINTR) {
                continue;
            }
            if (step <= 0) {
                // A short write without an error: the next one says why, as a full disk does.
                failCreate(path, QString::fromLocal8Bit(std::strerror(step < 0 ? errno : ENOSPC)));
            }
            written += step;
        }
    };
    writer.write(bitmap, details, sink);
    const QByteArray procPath = "/proc/self/fd/" + QByteArray::number(file.fd());
    if (::linkat(AT_FDCWD, procPath.constData(), AT_FDCWD,
                 QFile::encodeName(info.absoluteFilePath()).constData(), AT_SYMLINK_FOLLOW) != 0) {
        if (errno == EEXIST) {
            return NewFileOutcome::NameTaken;
        }
        failCreate(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    return NewFileOutcome::Written;
}
#endif

void writeAtomically(const QString& path, const PictureWriter& writer, const QImage& bitmap,
                     const PhotoDetails& details) {
#if defined(__linux__)
    struct stat status {};
    // Anything in the name's place, a link whose target is gone included, is replaced the
    // careful way.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 && errno == ENOENT &&
        writeNewFile(path, writer, bitmap, details) == NewFileOutcome::Written) {
        return;
    }
#endif
    replaceAtomically(path, writer, bitmap, details);
}

// The writer the path's extension names, or null.
const PictureWriter* writerFor(const QString& path) {
    const QString withDot = asciiLower(u'.' + loaderExtension(path));
    for (const PictureWriter& writer : kWriters) {
        if (withDot == QLatin1String(writer.extension)) {
            return &writer;
        }
    }
    return nullptr;
}

} // namespace

bool hasPictureWriter(const QString& path) {
    return writerFor(path) != nullptr;
}

void WritePictureFile(const QImage& bitmap, const QString& path, const PhotoDetails& details,
                      DetailsToKeep keep, const SaveWarning& warn) {
    if (const PictureWriter* writer = writerFor(path)) {
        QStringList leftOut;
        const PhotoDetails prepared = prepareDetailsForSave(
            details, bitmap.width(), bitmap.height(), keep,
            detailsRoomFor(asciiLower(u'.' + loaderExtension(path))), &leftOut);
        if (writer->carriesProfile) {
            writeAtomically(path, *writer, bitmap, prepared);
        } else {
            // BMP, GIF and EMF hold no profile: their pixels are made sRGB.
            PhotoDetails withoutProfile = prepared;
            const QByteArray profile = std::exchange(withoutProfile.icc, {});
            writeAtomically(path, *writer, convertedToSrgb(bitmap, profile), withoutProfile);
        }
        if (warn && !leftOut.isEmpty()) {
            warn(QStringLiteral("Saved %1 without %2")
                     .arg(quotedName(QFileInfo(path).fileName()),
                          leftOut.join(QStringLiteral("; "))));
        }
        return;
    }
    // The loader's message: a save that writes nothing must not look like a success.
    throw Error(QStringLiteral("Unknown picture file extension (.%1)").arg(loaderExtension(path)));
}

} // namespace vellumark
