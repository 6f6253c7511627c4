// The steps between the codecs and the editing commands: making a loaded picture 24 bits,
// painting the picture into the window, stamping a merged title.
#include "bench_pictures.h"
#include "editing/image_commands.h"
#include "editing/shading.h"
#include "editing/workbench.h"
#include "formats/picture_container.h"
#include "picture/displayed_rect.h"
#include "title/stamp.h"
#include "title/title_font.h"

#include <benchmark/benchmark.h>

using namespace vellumark;

namespace {

void setBytes(benchmark::State& state, const QImage& picture) {
    state.SetBytesProcessed(std::int64_t(state.iterations()) * picture.sizeInBytes());
}

// A loaded 24-bit picture is kept as it is.
void BM_ConvertTo24BitNoOp(benchmark::State& state) {
    PictureContainer picture;
    picture.setGraphic(std::make_unique<RasterGraphic>(GraphicKind::Jpeg, bench::bigPhoto()));
    for (auto _ : state) {
        ConvertTo24Bit(picture);
        benchmark::DoNotOptimize(picture.graphic());
    }
}
BENCHMARK(BM_ConvertTo24BitNoOp);

// A 32-bit picture (a PNG or a paste) becomes 24 bits.
void BM_ConvertTo24BitFrom32(benchmark::State& state) {
    const QImage photo32 = bench::bigPhoto().convertToFormat(QImage::Format_RGB32);
    for (auto _ : state) {
        PictureContainer picture;
        picture.setGraphic(std::make_unique<RasterGraphic>(GraphicKind::Png, photo32));
        ConvertTo24Bit(picture);
        benchmark::DoNotOptimize(picture.graphic());
    }
    setBytes(state, photo32);
}
BENCHMARK(BM_ConvertTo24BitFrom32)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the window shows at its first size: the background and the photo shrunk into it.
void BM_PaintIntoWindow(benchmark::State& state) {
    PictureContainer picture;
    picture.assignBitmap(bench::bigPhoto());
    ImageOptions options;
    options.gradients = kGradientDown;
    for (auto _ : state) {
        QImage client = RenderClientArea(picture, 420, 268, options);
        benchmark::DoNotOptimize(client.constBits());
    }
}
BENCHMARK(BM_PaintIntoWindow)->Unit(benchmark::kMillisecond);

// A title stamped at half strength over the photo shown at full size; the step-back copy
// and the copy the title is drawn into are part of the command.
void BM_StampMerged(benchmark::State& state) {
    installFontSubstitutes();
    const QImage& photo = bench::bigPhoto();
    StampRequest request;
    request.labelVisible = true;
    request.labelPosition = QPoint(300, 200);
    request.look.caption = QStringLiteral("A TITLE OVER THE PHOTO");
    request.look.font = defaultTitleFont();
    request.look.font.setPixelSize(120);
    request.look.textColour = Qt::yellow;
    request.decoration = 0;
    request.mergeValue = 50;
    request.displayedRect = {0, 0, photo.width(), photo.height()};
    Workbench workbench;
    for (auto _ : state) {
        state.PauseTiming();
        workbench.picture().assignBitmap(photo);
        state.ResumeTiming();
        const StampOutcome outcome = StampTitle(workbench, request);
        if (outcome.result != StampResult::Stamped) {
            state.SkipWithError("the title was not stamped");
            return;
        }
        benchmark::DoNotOptimize(workbench.picture().bitmap());
    }
    setBytes(state, photo);
}
BENCHMARK(BM_StampMerged)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
