// Windows metafiles (with or without the placeable header) and enhanced metafiles. Either
// kind is read whatever the extension says. Reading checks the headers and that every
// record lies inside the file; drawing plays the records.
#include "formats/metafiles/metafile.h"
#include "formats/readers.h"
#include "formats/writers.h"

#include <QPainter>
#include <cmath>

namespace vellumark {

namespace {

constexpr char kFormat[] = "Metafile";
constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr std::uint32_t kEmfSignature = 0x464D4520; // " EMF"
constexpr std::size_t kPlaceableSize = 22;
constexpr std::size_t kWmfHeaderSize = 18;
// The fixed header fields read below end with the four bytes at offset 84, so 88 bytes cover them.
constexpr std::size_t kEmfHeaderMinimum = 88;
// Frames become pixels at the screen's resolution, the same one the EMF writer frames its
// pictures at, so that a saved picture comes back at its own size.
struct ScreenResolution {
    double pixelsPerMmX;
    double pixelsPerMmY;
};

// Gives pixels per millimetre from the device's size in both units. The readers multiply a
// physical length by it to get the picture's pixels.
ScreenResolution screenResolution() {
    const ReferenceDevice device = screenReferenceDevice();
    return {double(device.pixels.width()) / device.millimetres.width(),
            double(device.pixels.height()) / device.millimetres.height()};
}

// Nothing after a call to this runs. The readers rely on that: their checks have no return of
// their own, and the code below a check takes the condition as met.
[[noreturn]] void fail(const QString& problem) {
    failRead(kFormat, problem);
}

// Unlike Record, these helpers do no bounds check. The caller must know that the bytes at the
// offset exist.
std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint16_t(b[at] | (b[at + 1] << 8));
}

std::int16_t i16(std::span<const std::uint8_t> b, std::size_t at) {
    return std::int16_t(u16(b, at));
}

std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8) |
           (std::uint32_t(b[at + 2]) << 16) | (std::uint32_t(b[at + 3]) << 24);
}

std::int32_t i32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::int32_t(u32(b, at));
}

// Clamping comes first because llround has no defined result for values outside 64 bits. Infinity
// and NaN give 0.
std::int64_t roundedPixels(double value) {
    return std::isfinite(value) ? std::llround(std::clamp(value, -1e12, 1e12)) : 0;
}

// Needs at least four bytes, which readMetafile has checked. Fills in the type, object slots,
// start of the records, frame and size; the bytes themselves are stored later by readMetafile.
void readWmf(std::span<const std::uint8_t> bytes, MetafileData& data) {
    data.type = MetafileData::Type::Wmf;
    std::size_t at = 0;
    bool placeable = false;
    QRectF box;
    double unitsPerInch = 0;
    if (u32(bytes, 0) == kPlaceableKey) {
        if (bytes.size() < kPlaceableSize) {
            fail(QStringLiteral("the file is cut short inside its header"));
        }
        placeable = true;
        // The corners are signed 16-bit numbers. When right is not beyond left, or bottom not
        // beyond top, the box is empty and the size comes from the window extent instead.
        const int left = i16(bytes, 6);
        const int top = i16(bytes, 8);
        const int right = i16(bytes, 10);
        const int bottom = i16(bytes, 12);
        box = QRectF(left, top, right - left, bottom - top);
        unitsPerInch = u16(bytes, 14);
        at = kPlaceableSize;
    }
    // The subtraction can't wrap: the offset is 0, or 22 once the file is known to have 22 bytes.
    if (bytes.size() - at < kWmfHeaderSize) {
        fail(QStringLiteral("the file is cut short inside its header"));
    }
    const std::uint16_t type = u16(bytes, at);
    const std::uint16_t headerWords = u16(bytes, at + 2);
    // The header gives its own length in 16-bit words, and 9 words are the 18 bytes of
    // kWmfHeaderSize.
    if ((type != 1 && type != 2) || headerWords != 9) {
        fail(QStringLiteral("the metafile header is invalid"));
    }
    data.objectSlots = u16(bytes, at + 10);
    data.records = at + kWmfHeaderSize;

    // Every record must lie inside the file. A file without placeable header takes its size
    // from the first window the records set.
    std::optional<QPointF> origin;
    std::optional<QSizeF> extent;
    std::size_t pos = data.records;
    std::size_t index = 0;
    // Six bytes hold a record's length and function number. The position stays within the file
    // because a record is stepped over only after its length has been compared with what is left.
    while (bytes.size() - pos >= 6) {
        // Lengths count 16-bit words. Doubling in 64 bits matters: 0x80000000 words would wrap to
        // 0 in 32 bits.
        const std::uint64_t length = std::uint64_t(u32(bytes, pos)) * 2;
        const std::uint16_t function = u16(bytes, pos + 4);
        // This also catches a length of 0, with which the loop would stay on the same record for
        // good.
        if (length < 6) {
            fail(QStringLiteral("record %1 is invalid").arg(index));
        }
        if (length > bytes.size() - pos) {
            fail(QStringLiteral("the file is cut short inside record %1").arg(index));
        }
        // Function 0 ends the list, and bytes after it are ignored. At least six bytes are left at
        // that point, so the check below the loop doesn't mistake them for a torn record.
        if (function == 0) {
            break;
        }
        // Both window records store y before x, hence offset 8 for x and 6 for y. Ten bytes are
        // the six of the record head and the two values.
        if (length >= 10 && function == 0x020B && !origin) {
            origin = QPointF(i16(bytes, pos + 8), i16(bytes, pos + 6));
        } else if (length >= 10 && function == 0x020C && !extent) {
            extent = QSizeF(i16(bytes, pos + 8), i16(bytes, pos + 6));
        }
        pos += std::size_t(length);
        ++index;
    }
    // One to five bytes are left, too few for a record head. A file that stops exactly after a
    // record, without the end record, is accepted.
    if (pos < bytes.size() && bytes.size() - pos < 6) {
        fail(QStringLiteral("the file is cut short inside record %1").arg(index));
    }

    std::int64_t width = 0;
    std::int64_t height = 0;
    if (placeable && !box.isEmpty()) {
        // A header with 0 units an inch is taken as 1440. A box 1440 units wide then measures one
        // inch, which is 96 pixels on a screen of 96 pixels an inch.
        const double perInch = unitsPerInch > 0 ? unitsPerInch : 1440;
        const ScreenResolution screen = screenResolution();
        width = roundedPixels(box.width() * screen.pixelsPerMmX * 25.4 / perInch);
        height = roundedPixels(box.height() * screen.pixelsPerMmY * 25.4 / perInch);
        data.frame = box;
    } else if (extent && extent->width() != 0 && extent->height() != 0) {
        // One logical unit becomes one pixel. An extent may be negative when an axis is flipped,
        // so the size drops the sign while the frame keeps it for playback.
        width = roundedPixels(std::abs(extent->width()));
        height = roundedPixels(std::abs(extent->height()));
        data.frame = QRectF(origin.value_or(QPointF()), *extent);
    } else {
        fail(QStringLiteral("the file gives no picture size"));
    }
    // The check sees the 64-bit values, since a size of up to 1e12 would not survive the narrowing
    // to int on the next line.
    checkPictureSize(kFormat, width, height);
    data.size = QSize(int(width), int(height));
}

void readEmf(std::span<const std::uint8_t> bytes, MetafileData& data) {
    data.type = MetafileData::Type::Emf;
    const std::size_t headerSize = u32(bytes, 4);
    if (headerSize < kEmfHeaderMinimum || headerSize % 4 != 0) {
        fail(QStringLiteral("the enhanced metafile header is invalid"));
    }
    // With a header of at least 88 bytes that lies inside the file, the fixed offsets read below
    // are all in range.
    if (headerSize > bytes.size()) {
        fail(QStringLiteral("the file is cut short inside its header"));
    }
    const QRect bounds(QPoint(i32(bytes, 8), i32(bytes, 12)),
                       QPoint(i32(bytes, 16), i32(bytes, 20)));
    const double frameLeft = i32(bytes, 24);
    const double frameTop = i32(bytes, 28);
    // Subtracting as doubles avoids overflow when the two edges lie at opposite ends of the 32-bit
    // range.
    const double frameWidth = double(i32(bytes, 32)) - frameLeft;
    const double frameHeight = double(i32(bytes, 36)) - frameTop;
    data.objectSlots = u16(bytes, 56);
    const double devicePixelsX = i32(bytes, 72);
    const double devicePixelsY = i32(bytes, 76);
    const double deviceMmX = i32(bytes, 80);
    const double deviceMmY = i32(bytes, 84);
    // If a value is zero or negative, the resolution already in data stays, and there is no
    // division by zero.
    if (devicePixelsX > 0 && devicePixelsY > 0 && deviceMmX > 0 && deviceMmY > 0) {
        data.devicePixelsPerMmX = devicePixelsX / deviceMmX;
        data.devicePixelsPerMmY = devicePixelsY / deviceMmY;
    }
    // The header is itself the first record, so both this walk and the stored start begin at 0.
    data.records = 0;

    std::size_t pos = 0;
    std::size_t index = 0;
    bool ended = false;
    while (bytes.size() - pos >= 8) {
        const std::size_t type = u32(bytes, pos);
        const std::size_t length = u32(bytes, pos + 4);
        // The length counts the eight bytes of type and length too, so a smaller one is invalid
        // and could stop the walk from advancing.
        if (length < 8 || length % 4 != 0) {
            fail(QStringLiteral("record %1 is invalid").arg(index));
        }
        if (length > bytes.size() - pos) {
            fail(QStringLiteral("the file is cut short inside record %1").arg(index));
        }
        pos += length;
        ++index;
        if (type == 14) { // EMR_EOF
            ended = true;
            break;
        }
    }
    if (!ended && pos < bytes.size()) {
        fail(QStringLiteral("the file is cut short inside record %1").arg(index));
    }

    // The frame, in hundredths of a millimetre, gives the size; without one, the bounds of
    // the drawing in reference-device pixels do.
    std::int64_t width = 0;
    std::int64_t height = 0;
    if (frameWidth > 0 && frameHeight > 0) {
        // Two resolutions are at work. A frame of 2540 is 25.4 mm: 96 pixels of size on a screen
        // of 96 pixels an inch, but 254 units of frame on a reference device with 10 pixels a
        // millimetre, because the records address that device.
        const ScreenResolution screen = screenResolution();
        width = roundedPixels(frameWidth * screen.pixelsPerMmX / 100);
        height = roundedPixels(frameHeight * screen.pixelsPerMmY / 100);
        data.frame = QRectF(frameLeft * data.devicePixelsPerMmX / 100,
                            frameTop * data.devicePixelsPerMmY / 100,
                            frameWidth * data.devicePixelsPerMmX / 100,
                            frameHeight * data.devicePixelsPerMmY / 100);
    } else if (bounds.isValid()) {
        // The bounds include their last column and row, so 0 to 99 is 100 pixels. Widening first
        // keeps the difference from overflowing.
        width = std::int64_t(bounds.right()) - bounds.left() + 1;
        height = std::int64_t(bounds.bottom()) - bounds.top() + 1;
        data.frame = QRectF(bounds.left(), bounds.top(), double(width), double(height));
    } else {
        fail(QStringLiteral("the file gives no picture size"));
    }
    checkPictureSize(kFormat, width, height);
    data.size = QSize(int(width), int(height));
}

} // namespace

void MetafileGraphic::draw(QPainter& painter, const QRect& target) const {
    if (data_->type == MetafileData::Type::Emf) {
        playEmf(*data_, painter, QRectF(target));
    } else {
        playWmf(*data_, painter, QRectF(target));
    }
}

std::unique_ptr<Graphic> readMetafile(const ReaderInput& input) {
    const std::span<const std::uint8_t> bytes = input.bytes;
    if (bytes.empty()) {
        fail(QStringLiteral("the file is empty"));
    }
    auto data = std::make_shared<MetafileData>();
    // The order of the tests settles the kind. A plain Windows metafile can't pass for an enhanced
    // one: its type 1 and header length 9 read together as 0x00090001, not 1.
    if (bytes.size() >= 4 && u32(bytes, 0) == kPlaceableKey) {
        readWmf(bytes, *data);
    } else if (bytes.size() >= 44 && u32(bytes, 0) == 1 && u32(bytes, 40) == kEmfSignature) {
        readEmf(bytes, *data);
    } else if (bytes.size() < 44 && bytes.size() >= 4 && u32(bytes, 0) == 1) {
        // A first value of 1 suggests an enhanced metafile, but the file ends before the signature
        // at offset 40, so it is reported as cut short rather than unknown.
        fail(QStringLiteral("the file is cut short inside its header"));
    } else if (bytes.size() >= 4 && (u16(bytes, 0) == 1 || u16(bytes, 0) == 2) &&
               u16(bytes, 2) == 9) {
        readWmf(bytes, *data);
    } else {
        fail(QStringLiteral("the file is neither a Windows metafile nor an enhanced metafile"));
    }
    // The records are played whenever the picture is drawn, long after the file is gone.
    data->bytes = QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    // The whole file was copied, not only its records, so the start offset stored in data still
    // fits.
    return std::make_unique<MetafileGraphic>(std::move(data));
}

} // namespace vellumark
