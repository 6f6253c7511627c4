#include "picture/colour_management.h"

#include "picture/bitmap.h"
#include "progress.h"

#include <QHash>
#include <QMutex>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <lcms2.h>
#include <list>
#include <thread>
#include <vector>

namespace vellumark {

namespace {

// No cache inside the transforms: the same transform then serves several threads at once.
constexpr cmsUInt32Number kFlags = cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE;
constexpr cmsUInt32Number kIntent = INTENT_RELATIVE_COLORIMETRIC;

struct ProfileDeleter {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using ProfileHandle = std::unique_ptr<void, ProfileDeleter>;

struct TransformDeleter {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using TransformHandle = std::unique_ptr<void, TransformDeleter>;

ProfileHandle openRgbProfile(const QByteArray& icc) {
    if (icc.isEmpty()) {
        return nullptr;
    }
    ProfileHandle profile(cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size())));
    if (!profile || cmsGetColorSpace(profile.get()) != cmsSigRgbData) {
        return nullptr;
    }
    return profile;
}

TransformHandle makeTransform(cmsHPROFILE from, cmsUInt32Number fromFormat, cmsHPROFILE to,
                              cmsUInt32Number toFormat, cmsUInt32Number extraFlags = 0) {
    return TransformHandle(
        cmsCreateTransform(from, fromFormat, to, toFormat, kIntent, kFlags | extraFlags));
}

// What one profile needs, made once: null transforms when it needs no conversion.
struct ProfileTransforms {
    TransformHandle toSrgb24;   // B, G, R
    TransformHandle toSrgb32;   // B, G, R, and the fourth byte copied
    TransformHandle fromSrgb16; // R, G, B of 16 bits, for single colours
    TransformHandle fromSrgb32; // B, G, R, and the fourth byte copied
};

// A profile that gives back sRGB's own values within a level is sRGB written another way
// (a table for the curve instead of its formula, say): converting would only add rounding.
bool givesSrgbBack(cmsHTRANSFORM toSrgb) {
    std::vector<std::uint8_t> grid;
    for (int b = 0; b <= 255; b += 17) {
        for (int g = 0; g <= 255; g += 17) {
            for (int r = 0; r <= 255; r += 17) {
                grid.insert(grid.end(), {std::uint8_t(b), std::uint8_t(g), std::uint8_t(r)});
            }
        }
    }
    std::vector<std::uint8_t> out(grid.size());
    cmsDoTransform(toSrgb, grid.data(), out.data(), cmsUInt32Number(grid.size() / 3));
    for (size_t i = 0; i < grid.size(); ++i) {
        if (std::abs(int(grid[i]) - int(out[i])) > 1) {
            return false;
        }
    }
    return true;
}

std::shared_ptr<const ProfileTransforms> makeProfileTransforms(const QByteArray& icc) {
    auto made = std::make_shared<ProfileTransforms>();
    const ProfileHandle profile = openRgbProfile(icc);
    if (!profile) {
        return made;
    }
    const ProfileHandle srgb(cmsCreate_sRGBProfile());
    TransformHandle toSrgb24 = makeTransform(profile.get(), TYPE_BGR_8, srgb.get(), TYPE_BGR_8);
    if (!toSrgb24 || givesSrgbBack(toSrgb24.get())) {
        return made;
    }
    made->toSrgb32 =
        makeTransform(profile.get(), TYPE_BGRA_8, srgb.get(), TYPE_BGRA_8, cmsFLAGS_COPY_ALPHA);
    made->fromSrgb16 = makeTransform(srgb.get(), TYPE_RGB_16, profile.get(), TYPE_RGB_16);
    made->fromSrgb32 =
        makeTransform(srgb.get(), TYPE_BGRA_8, profile.get(), TYPE_BGRA_8, cmsFLAGS_COPY_ALPHA);
    if (!made->toSrgb32 || !made->fromSrgb16 || !made->fromSrgb32) {
        return std::make_shared<ProfileTransforms>();
    }
    made->toSrgb24 = std::move(toSrgb24);
    return made;
}

// The transforms of the last few profiles met. A folder of photos holds one or two
// profiles; a transform takes milliseconds to make and a few hundred kilobytes to keep.
std::shared_ptr<const ProfileTransforms> transformsFor(const QByteArray& icc) {
    constexpr size_t kProfilesKept = 8;
    struct Entry {
        QByteArray icc;
        std::shared_ptr<const ProfileTransforms> transforms;
    };
    static QMutex mutex;
    static std::list<Entry> kept; // the most recently used first
    const QMutexLocker lock(&mutex);
    for (auto entry = kept.begin(); entry != kept.end(); ++entry) {
        if (entry->icc == icc) {
            kept.splice(kept.begin(), kept, entry);
            return kept.front().transforms;
        }
    }
    kept.push_front({icc, makeProfileTransforms(icc)});
    if (kept.size() > kProfilesKept) {
        kept.pop_back();
    }
    return kept.front().transforms;
}

// Runs the transform over every row, in bands on several cores for a large bitmap; from and
// to may be one bitmap when the transform keeps the format. Only the calling thread reports
// progress and, when stoppable, hears a request to stop, which the other bands then follow.
void transformRows(cmsHTRANSFORM transform, const QImage& from, QImage& to, bool stoppable = true) {
    const int width = from.width();
    const int height = from.height();
    uchar* toBits = to.bits(); // before from's bits: when one image, bits() may detach it
    const uchar* fromBits = &from == &to ? toBits : from.constBits();
    const qsizetype fromStride = from.bytesPerLine();
    const qsizetype toStride = to.bytesPerLine();
    const qint64 pixels = qint64(width) * height;
    const int cores = int(std::min(4u, std::max(1u, std::thread::hardware_concurrency())));
    const int bands = pixels < (qint64(1) << 20) ? 1 : cores;
    const int bandRows = (height + bands - 1) / bands;
    constexpr int kRowsAtOnce = 32;
    std::atomic<bool> stop{false};
    const auto run = [&](int first, int last, bool reports) {
        for (int row = first; row < last && !stop.load(std::memory_order_relaxed);
             row += kRowsAtOnce) {
            const int rows = std::min(kRowsAtOnce, last - row);
            cmsDoTransformLineStride(transform, fromBits + row * fromStride,
                                     toBits + row * toStride, cmsUInt32Number(width),
                                     cmsUInt32Number(rows), cmsUInt32Number(fromStride),
                                     cmsUInt32Number(toStride), 0, 0);
            if (reports) {
                reportProgress(row + rows - first, last - first);
                const TaskControl* task = currentTask();
                if (stoppable && task && task->cancelRequested()) {
                    stop.store(true, std::memory_order_relaxed);
                }
            }
        }
    };
    std::vector<std::thread> helpers;
    for (int band = 1; band < bands; ++band) {
        const int first = std::min(height, band * bandRows);
        const int last = std::min(height, first + bandRows);
        if (first < last) {
            helpers.emplace_back(run, first, last, false);
        }
    }
    run(0, std::min(height, bandRows), true);
    for (std::thread& helper : helpers) {
        helper.join();
    }
    if (stoppable) {
        throwIfCancelled();
    }
}

} // namespace

bool profileNeedsConversion(const QByteArray& icc) {
    return !icc.isEmpty() && transformsFor(icc)->toSrgb24;
}

QImage convertedToSrgb(const QImage& bitmap, const QByteArray& icc) {
    if (icc.isEmpty() || bitmap.isNull()) {
        return bitmap;
    }
    const std::shared_ptr<const ProfileTransforms> transforms = transformsFor(icc);
    if (!transforms->toSrgb24) {
        return bitmap;
    }
    // Bytes B, G, R and a fourth on a little-endian machine.
    const bool opaque32 = bitmap.format() == kBitmap32Format && Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
    const QImage source =
        opaque32 || isBitmap24(bitmap) ? bitmap : bitmap.convertToFormat(kBitmap24Format);
    QImage converted(source.size(), source.format());
    if (converted.isNull() || source.isNull()) {
        failOutOfMemory(bitmap.width(), bitmap.height());
    }
    transformRows(opaque32 ? transforms->toSrgb32.get() : transforms->toSrgb24.get(), source,
                  converted);
    return converted;
}

bool convertToSrgbInPlace(QImage& bitmap, const QByteArray& icc) {
    if (icc.isEmpty() || bitmap.isNull() || !isBitmap24(bitmap)) {
        return false;
    }
    const std::shared_ptr<const ProfileTransforms> transforms = transformsFor(icc);
    if (!transforms->toSrgb24) {
        return false;
    }
    // Little CMS reads each pixel before writing it, so one buffer serves as both when the
    // format stays.
    transformRows(transforms->toSrgb24.get(), bitmap, bitmap, false);
    return true;
}

namespace {

QImage convertedWithAlpha(const QImage& image, const QByteArray& icc, bool toSrgb) {
    if (icc.isEmpty() || image.isNull()) {
        return image;
    }
    const std::shared_ptr<const ProfileTransforms> transforms = transformsFor(icc);
    cmsHTRANSFORM transform = toSrgb ? transforms->toSrgb32.get() : transforms->fromSrgb32.get();
    if (!transform || !transforms->toSrgb24) {
        return image;
    }
    // Colours are converted unpremultiplied: premultiplied values are not colours of the
    // profile. Bytes B, G, R, A on a little-endian machine.
    const QImage source = image.convertToFormat(
        Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? QImage::Format_ARGB32 : QImage::Format_RGBA8888);
    QImage converted(source.size(), source.format());
    if (converted.isNull() || source.isNull()) {
        failOutOfMemory(image.width(), image.height());
    }
    transformRows(transform, source, converted);
    return converted.convertToFormat(image.format());
}

} // namespace

QImage convertedToSrgbKeepingAlpha(const QImage& image, const QByteArray& icc) {
    return convertedWithAlpha(image, icc, true);
}

QImage srgbImageInProfile(const QImage& image, const QByteArray& icc) {
    return convertedWithAlpha(image, icc, false);
}

QColor srgbColourInProfile(const QColor& colour, const QByteArray& icc) {
    if (icc.isEmpty() || !colour.isValid()) {
        return colour;
    }
    const std::shared_ptr<const ProfileTransforms> transforms = transformsFor(icc);
    if (!transforms->fromSrgb16) {
        return colour;
    }
    const QRgba64 wide = colour.rgba64();
    const std::uint16_t in[3] = {wide.red(), wide.green(), wide.blue()};
    std::uint16_t out[3] = {};
    cmsDoTransform(transforms->fromSrgb16.get(), in, out, 1);
    // Rounded to the 8 bits a pixel holds.
    return QColor::fromRgb((out[0] + 128) / 257, (out[1] + 128) / 257, (out[2] + 128) / 257,
                           colour.alpha());
}

FloatRgbToProfile::FloatRgbToProfile(const QByteArray& fromIcc, const QByteArray& toIcc,
                                     bool withAlpha) {
    const ProfileHandle from = openRgbProfile(fromIcc);
    const ProfileHandle to = openRgbProfile(toIcc);
    if (!from || !to) {
        return;
    }
    // Floating point without the 8-bit tables keeps colours beyond the source's gamut until
    // they reach the target's.
    transform_ =
        makeTransform(from.get(), withAlpha ? TYPE_RGBA_FLT : TYPE_RGB_FLT, to.get(),
                      withAlpha ? TYPE_RGBA_8 : TYPE_RGB_8, withAlpha ? cmsFLAGS_COPY_ALPHA : 0)
            .release();
}

FloatRgbToProfile::~FloatRgbToProfile() {
    if (transform_) {
        cmsDeleteTransform(transform_);
    }
}

void FloatRgbToProfile::convert(const float* from, std::uint8_t* to, int pixels) const {
    cmsDoTransform(transform_, from, to, cmsUInt32Number(pixels));
}

CmykToSrgb::CmykToSrgb(const QByteArray& icc, bool inverted) {
    if (icc.isEmpty()) {
        return;
    }
    const ProfileHandle profile(
        cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size())));
    if (!profile || cmsGetColorSpace(profile.get()) != cmsSigCmykData) {
        return;
    }
    const ProfileHandle srgb(cmsCreate_sRGBProfile());
    transform_ = makeTransform(profile.get(), inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, srgb.get(),
                               TYPE_BGR_8)
                     .release();
}

CmykToSrgb::~CmykToSrgb() {
    if (transform_) {
        cmsDeleteTransform(transform_);
    }
}

void CmykToSrgb::convertRow(const std::uint8_t* cmyk, std::uint8_t* bgr, int width) const {
    cmsDoTransform(transform_, cmyk, bgr, cmsUInt32Number(width));
}

} // namespace vellumark
