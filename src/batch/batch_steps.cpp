#include "batch_steps.h"

#include "error.h"
#include "formats/writers.h"
#include "picture/bitmap.h"
#include "picture/displayed_rect.h"

#include <QRegularExpression>
#include <array>

namespace vellumark::batch {

namespace {

int parseInteger(const QString& text, const char* what) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok) {
        throw Error(QStringLiteral("%1 must be a whole number, not \"%2\"")
                        .arg(QString::fromLatin1(what), text));
    }
    return value;
}

void load(BatchState& state, const QStringList& arguments, QTextStream&) {
    state.workbench.load(arguments[0]);
}

void save(BatchState& state, const QStringList& arguments, QTextStream&) {
    const PictureContainer& picture = state.workbench.picture();
    const QImage* bitmap = picture.bitmap();
    if (!bitmap || bitmap->isNull()) {
        throw Error(QStringLiteral("Cannot save an empty picture"));
    }
    WritePictureFile(*bitmap, arguments[0]);
}

void info(BatchState& state, const QStringList&, QTextStream& out) {
    const PictureContainer& picture = state.workbench.picture();
    const PixelRect shown = DisplayedRect(picture.width(), picture.height(), state.client.width(),
                                          state.client.height());
    const QImage* bitmap = picture.bitmap();
    const int bits = bitmap ? bitsPerPixel(*bitmap) : 0;
    out << picture.width() << ' ' << picture.height() << ' ' << bits << ' ' << shown.right << ' '
        << shown.bottom << '\n';
}

void client(BatchState& state, const QStringList& arguments, QTextStream&) {
    const int width = parseInteger(arguments[0], "The client width");
    const int height = parseInteger(arguments[1], "The client height");
    if (width < 0 || height < 0) {
        throw Error(QStringLiteral("The client area cannot be %1 x %2").arg(width).arg(height));
    }
    state.client = QSize(width, height);
}

void fit(BatchState& state, const QStringList&, QTextStream&) {
    const PictureContainer& picture = state.workbench.picture();
    state.client = QSize(picture.width(), picture.height());
}

const std::array<StepDefinition, 5> kSteps = {{
    {"load", 1, load},
    {"save", 1, save},
    {"info", 0, info},
    {"client", 2, client},
    {"fit", 0, fit},
}};

} // namespace

const StepDefinition* findStep(const QString& name) {
    for (const StepDefinition& step : kSteps) {
        if (name == QLatin1String(step.name)) {
            return &step;
        }
    }
    return nullptr;
}

QSize parseSize(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,6})x(\\d{1,6})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        throw Error(QStringLiteral("A size is written WIDTHxHEIGHT, not \"%1\"").arg(text));
    }
    return QSize(match.captured(1).toInt(), match.captured(2).toInt());
}

} // namespace vellumark::batch
