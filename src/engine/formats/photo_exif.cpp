#include "formats/photo_exif.h"

#include "picture/bitmap.h"

#include <QTransform>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <libexif/exif-data.h>

namespace vellumark {

namespace {

constexpr char kExifHeader[] = "Exif\0\0"; // what libexif expects before the TIFF structure
constexpr int kExifHeaderSize = 6;

struct ExifDataDeleter {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};
using ExifDataPtr = std::unique_ptr<ExifData, ExifDataDeleter>;

struct ExifMemDeleter {
    void operator()(ExifMem* mem) const { exif_mem_unref(mem); }
};

// Every tag is kept as it is: no unknown tag dropped, no missing one added, the maker's
// note left byte for byte.
ExifDataPtr newExifData() {
    ExifDataPtr data(exif_data_new());
    if (data) {
        exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
        exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
        exif_data_set_option(data.get(), EXIF_DATA_OPTION_DONT_CHANGE_MAKER_NOTE);
    }
    return data;
}

// The block read by libexif; null when it holds no readable tag.
ExifDataPtr loadExif(const QByteArray& exif) {
    if (exif.size() < 8 ||
        !(exif.startsWith(QByteArray("II*\0", 4)) || exif.startsWith(QByteArray("MM\0*", 4)))) {
        return {};
    }
    ExifDataPtr data = newExifData();
    if (!data) {
        return {};
    }
    const QByteArray framed = QByteArray(kExifHeader, kExifHeaderSize) + exif;
    exif_data_load_data(data.get(), reinterpret_cast<const unsigned char*>(framed.constData()),
                        unsigned(framed.size()));
    for (ExifContent* content : data->ifd) {
        if (content && content->count > 0) {
            return data;
        }
    }
    return {};
}

// Replaces the tag's entry in the directory, or adds it, with one value of the given format.
bool putEntry(ExifData* data, ExifIfd ifd, ExifTag tag, ExifFormat format, const void* bytes,
              unsigned components) {
    ExifContent* content = data->ifd[ifd];
    if (ExifEntry* old = exif_content_get_entry(content, tag)) {
        exif_content_remove_entry(content, old);
    }
    std::unique_ptr<ExifMem, ExifMemDeleter> mem(exif_mem_new_default());
    if (!mem) {
        return false;
    }
    ExifEntry* entry = exif_entry_new_mem(mem.get());
    if (!entry) {
        return false;
    }
    const unsigned size = exif_format_get_size(format) * components;
    entry->data = static_cast<unsigned char*>(exif_mem_alloc(mem.get(), size));
    if (!entry->data) {
        exif_entry_unref(entry);
        return false;
    }
    std::memcpy(entry->data, bytes, size);
    entry->tag = tag;
    entry->format = format;
    entry->components = components;
    entry->size = size;
    exif_content_add_entry(content, entry);
    exif_entry_unref(entry);
    return true;
}

// The TIFF structure libexif makes, without the header it puts before it.
QByteArray saveExif(ExifData* data) {
    unsigned char* bytes = nullptr;
    unsigned int size = 0;
    exif_data_save_data(data, &bytes, &size);
    QByteArray exif;
    if (bytes && size > unsigned(kExifHeaderSize) + 8 &&
        std::memcmp(bytes, kExifHeader, kExifHeaderSize) == 0) {
        exif = QByteArray(reinterpret_cast<const char*>(bytes) + kExifHeaderSize,
                          qsizetype(size) - kExifHeaderSize);
    }
    std::free(bytes); // exif_data_new's allocator is malloc's
    return exif;
}

} // namespace

int exifOrientation(const QByteArray& exif) {
    const ExifDataPtr data = loadExif(exif);
    if (!data) {
        return 1;
    }
    const ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || !entry->data ||
        entry->size < 2) {
        return 1;
    }
    const int value = exif_get_short(entry->data, exif_data_get_byte_order(data.get()));
    return value >= 1 && value <= 8 ? value : 1;
}

bool orientsByExif(GraphicKind kind) {
    // A reader that leaves an EXIF orientation for the container to apply is listed here.
    switch (kind) {
    case GraphicKind::Jpeg:
    case GraphicKind::Png:
    case GraphicKind::WebP:
        return true;
    default:
        return false;
    }
}

QImage uprightPicture(const QImage& stored, int orientation) {
    QImage upright;
    switch (orientation) {
    case 2: // first column on the right
        upright = stored.mirrored(true, false);
        break;
    case 3: // upside down
        upright = stored.mirrored(true, true);
        break;
    case 4: // first row at the bottom
        upright = stored.mirrored(false, true);
        break;
    case 5: // first row on the left, first column at the top
        upright = stored.transformed(QTransform().rotate(90)).mirrored(true, false);
        break;
    case 6: // first row on the right, first column at the top
        upright = stored.transformed(QTransform().rotate(90));
        break;
    case 7: // first row on the right, first column at the bottom
        upright = stored.transformed(QTransform().rotate(90)).mirrored(false, true);
        break;
    case 8: // first row on the left, first column at the bottom
        upright = stored.transformed(QTransform().rotate(270));
        break;
    default:
        return stored;
    }
    if (upright.isNull()) {
        failOutOfMemory(stored.height(), stored.width());
    }
    return upright;
}

QByteArray makeExifBlock(const std::vector<ExifText>& texts) {
    if (texts.empty()) {
        return {};
    }
    const ExifDataPtr data = newExifData();
    if (!data) {
        return {};
    }
    exif_data_set_byte_order(data.get(), EXIF_BYTE_ORDER_INTEL);
    for (const ExifText& text : texts) {
        QByteArray value = text.text;
        value.append('\0');
        if (!putEntry(data.get(), text.inExifDirectory ? EXIF_IFD_EXIF : EXIF_IFD_0,
                      ExifTag(text.tag), EXIF_FORMAT_ASCII, value.constData(),
                      unsigned(value.size()))) {
            return {};
        }
    }
    return saveExif(data.get());
}

std::vector<ExifText> exifTexts(const QByteArray& exif) {
    std::vector<ExifText> texts;
    const ExifDataPtr data = loadExif(exif);
    if (!data) {
        return texts;
    }
    for (const ExifIfd ifd : {EXIF_IFD_0, EXIF_IFD_EXIF}) {
        const ExifContent* content = data->ifd[ifd];
        for (unsigned i = 0; content && i < content->count; ++i) {
            const ExifEntry* entry = content->entries[i];
            if (!entry || entry->format != EXIF_FORMAT_ASCII || !entry->data) {
                continue;
            }
            // Up to the first zero: a damaged count must not carry bytes past the text.
            const auto* bytes = reinterpret_cast<const char*>(entry->data);
            const auto length = qsizetype(::strnlen(bytes, entry->size));
            if (length > 0) {
                texts.push_back(
                    {ifd == EXIF_IFD_EXIF, std::uint16_t(entry->tag), QByteArray(bytes, length)});
            }
        }
    }
    return texts;
}

} // namespace vellumark
