#include "bench_pictures.h"
#include "editing/crop.h"
#include "editing/image_commands.h"
#include "editing/rotation.h"
#include "editing/shading.h"
#include "editing/stretch.h"
#include "picture/displayed_rect.h"

#include <benchmark/benchmark.h>

using namespace vellumark;

namespace {

void setBytes(benchmark::State& state, const QImage& picture) {
    state.SetBytesProcessed(std::int64_t(state.iterations()) * picture.sizeInBytes());
}

void BM_RotateRight(benchmark::State& state) {
    const QImage& photo = bench::bigPhoto();
    for (auto _ : state) {
        QImage picture = photo;
        RotateBitmapRight(picture);
        benchmark::DoNotOptimize(picture.constBits());
    }
    setBytes(state, photo);
}
BENCHMARK(BM_RotateRight)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RotateLeft(benchmark::State& state) {
    const QImage& photo = bench::bigPhoto();
    for (auto _ : state) {
        QImage picture = photo;
        RotateBitmapLeft(picture);
        benchmark::DoNotOptimize(picture.constBits());
    }
    setBytes(state, photo);
}
BENCHMARK(BM_RotateLeft)->Unit(benchmark::kMillisecond)->UseRealTime();

// The cost of one pass over the picture's bytes, to judge the others against.
void BM_CopyOnePass(benchmark::State& state) {
    const QImage& photo = bench::bigPhoto();
    QImage target(photo.size(), photo.format());
    for (auto _ : state) {
        std::memcpy(target.bits(), photo.constBits(), size_t(photo.sizeInBytes()));
        benchmark::DoNotOptimize(target.constBits());
    }
    setBytes(state, photo);
}
BENCHMARK(BM_CopyOnePass)->Unit(benchmark::kMillisecond);

void BM_StretchSameSize(benchmark::State& state) {
    const QImage& photo = bench::bigPhoto();
    QImage target(photo.size(), QImage::Format_BGR888);
    for (auto _ : state) {
        StretchBitmap(photo, target);
        benchmark::DoNotOptimize(target.constBits());
    }
    setBytes(state, photo);
}
BENCHMARK(BM_StretchSameSize)->Unit(benchmark::kMillisecond);

void BM_StretchToQuarter(benchmark::State& state) {
    const QImage& photo = bench::bigPhoto();
    QImage target(photo.width() / 4, photo.height() / 4, QImage::Format_BGR888);
    for (auto _ : state) {
        StretchBitmap(photo, target);
        benchmark::DoNotOptimize(target.constBits());
    }
    setBytes(state, photo);
}
BENCHMARK(BM_StretchToQuarter)->Unit(benchmark::kMillisecond);

void BM_StretchToWindow(benchmark::State& state) {
    const QImage& photo = bench::bigPhoto();
    const PixelRect shown = DisplayedRect(photo.width(), photo.height(), 420, 268);
    QImage target(shown.width(), shown.height(), QImage::Format_BGR888);
    for (auto _ : state) {
        StretchBitmap(photo, target);
        benchmark::DoNotOptimize(target.constBits());
    }
    setBytes(state, photo);
}
BENCHMARK(BM_StretchToWindow)->Unit(benchmark::kMillisecond);

void BM_ResizeSurroundWithGradient(benchmark::State& state) {
    const QImage& photo = bench::bigPhoto();
    ImageOptions options;
    options.gradients = kGradientDown;
    options.formColor = Colour::fromRgb(40, 90, 160);
    options.borderLine = true;
    const ResizeContext context{{0, 0, photo.width(), photo.height()}, 6000, 4000, options};
    for (auto _ : state) {
        Workbench workbench;
        workbench.picture().assignBitmap(photo);
        ResizePicture(workbench, false, true, context);
        benchmark::DoNotOptimize(workbench.picture().bitmap());
    }
    setBytes(state, photo);
}
BENCHMARK(BM_ResizeSurroundWithGradient)->Unit(benchmark::kMillisecond);

void BM_Crop(benchmark::State& state) {
    const QImage& photo = bench::bigPhoto();
    for (auto _ : state) {
        Workbench workbench;
        workbench.picture().assignBitmap(photo);
        CropDrag crop;
        crop.mouseDown(workbench, true, 100, 100, {6000, 4000});
        crop.mouseMove(workbench, 5000, 3500);
        crop.mouseUp(workbench, true);
        benchmark::DoNotOptimize(workbench.picture().bitmap());
    }
    setBytes(state, photo);
}
BENCHMARK(BM_Crop)->Unit(benchmark::kMillisecond);

// The window background: a 4000-pixel-wide client area.
void BM_GradientWindow(benchmark::State& state) {
    const int height = int(state.range(0));
    QImage window(4000, height, QImage::Format_RGB32);
    for (auto _ : state) {
        PaintBackground(window, {0, 0, 4000, height}, Colour::fromRgb(40, 90, 160), kGradientRight);
        benchmark::DoNotOptimize(window.constBits());
    }
}
BENCHMARK(BM_GradientWindow)->Arg(1)->Arg(268)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace
