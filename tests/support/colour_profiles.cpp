#include "colour_profiles.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <lcms2.h>
#include <memory>

namespace fixtures {

namespace {

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using Transform = std::unique_ptr<void, TransformDeleter>;

// Double precision, so that the reference does not share the tested code's 8-bit tables.
Transform doubleTransform(const QByteArray& icc, bool toSrgb) {
    const Profile profile(cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size())));
    if (!profile || cmsGetColorSpace(profile.get()) != cmsSigRgbData) {
        return nullptr;
    }
    const Profile srgb(cmsCreate_sRGBProfile());
    cmsHPROFILE from = toSrgb ? profile.get() : srgb.get();
    cmsHPROFILE to = toSrgb ? srgb.get() : profile.get();
    return Transform(cmsCreateTransform(from, TYPE_RGB_DBL, to, TYPE_RGB_DBL,
                                        INTENT_RELATIVE_COLORIMETRIC,
                                        cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOOPTIMIZE));
}

QColor throughTransform(void* transform, const QColor& colour) {
    if (!transform) {
        return colour;
    }
    const double in[3] = {colour.redF(), colour.greenF(), colour.blueF()};
    double out[3] = {};
    cmsDoTransform(transform, in, out, 1);
    const auto level = [](double value) {
        return std::clamp(int(std::lround(value * 255)), 0, 255);
    };
    return QColor(level(out[0]), level(out[1]), level(out[2]));
}

} // namespace

QByteArray ghostscriptProfile(const char* fileName) {
    QFile file(QStringLiteral("/usr/share/color/icc/ghostscript/") + QLatin1String(fileName));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray displayP3Profile() {
    const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {
        {0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    // The sRGB curve: type 4 with its published parameters.
    const double parameters[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, parameters);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    const Profile profile(cmsCreateRGBProfile(&d65, &primaries, curves));
    cmsFreeToneCurve(curve);
    cmsMLU* description = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(description, "en", "US", "Display P3 (test)");
    cmsWriteTag(profile.get(), cmsSigProfileDescriptionTag, description);
    cmsMLUfree(description);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile.get(), nullptr, &size);
    QByteArray bytes(qsizetype(size), '\0');
    cmsSaveProfileToMem(profile.get(), bytes.data(), &size);
    return bytes;
}

QImage referenceToSrgb(const QImage& picture, const QByteArray& icc) {
    QImage result = picture.convertToFormat(QImage::Format_BGR888);
    const Transform transform = doubleTransform(icc, true);
    if (!transform) {
        return result;
    }
    for (int y = 0; y < result.height(); ++y) {
        for (int x = 0; x < result.width(); ++x) {
            result.setPixelColor(x, y, throughTransform(transform.get(), result.pixelColor(x, y)));
        }
    }
    return result;
}

QColor referenceToSrgb(const QColor& colour, const QByteArray& icc) {
    return throughTransform(doubleTransform(icc, true).get(), colour);
}

QColor referenceFromSrgb(const QColor& colour, const QByteArray& icc) {
    return throughTransform(doubleTransform(icc, false).get(), colour);
}

QColor referenceCmykToSrgb(int c, int m, int y, int k, const QByteArray& icc) {
    const Profile profile(cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size())));
    const Profile srgb(cmsCreate_sRGBProfile());
    if (!profile) {
        return Qt::black;
    }
    const Transform transform(cmsCreateTransform(
        profile.get(), TYPE_CMYK_16, srgb.get(), TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC,
        cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOOPTIMIZE));
    if (!transform) {
        return Qt::black;
    }
    const std::uint16_t in[4] = {std::uint16_t(c * 257), std::uint16_t(m * 257),
                                 std::uint16_t(y * 257), std::uint16_t(k * 257)};
    std::uint16_t out[3] = {};
    cmsDoTransform(transform.get(), in, out, 1);
    return QColor((out[0] + 128) / 257, (out[1] + 128) / 257, (out[2] + 128) / 257);
}

int channelDifference(const QColor& a, const QColor& b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                     std::abs(a.blue() - b.blue())});
}

} // namespace fixtures
