// Decoding through our readers and encoding through every writer, on the 6000 x 4000 photo
// (argument 6000) and a 1000 x 1000 one (argument 1000).
#include "bench_pictures.h"
#include "formats/readers.h"
#include "formats/writers.h"

#include <QByteArray>
#include <benchmark/benchmark.h>
#include <span>

using namespace vellumark;

namespace {

const QImage& pictureFor(const benchmark::State& state) {
    if (state.range(0) == 6000) {
        return bench::bigPhoto();
    }
    static const QImage small = bench::photoLikePicture(1000, 1000);
    return small;
}

std::span<const std::uint8_t> bytesOf(const QByteArray& file) {
    return {reinterpret_cast<const std::uint8_t*>(file.constData()), size_t(file.size())};
}

void setPixels(benchmark::State& state, const QImage& picture) {
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(state.iterations()) * picture.width() * picture.height() / 1e6,
                           benchmark::Counter::kIsRate);
}

template <QByteArray (*Encode)(const QImage&), std::unique_ptr<Graphic> (*Read)(const ReaderInput&)>
void BM_Decode(benchmark::State& state) {
    const QImage& picture = pictureFor(state);
    const QByteArray file = Encode(picture);
    const ReaderInput input{bytesOf(file), {}};
    for (auto _ : state) {
        std::unique_ptr<Graphic> graphic = Read(input);
        benchmark::DoNotOptimize(graphic->width());
    }
    setPixels(state, picture);
}
BENCHMARK(BM_Decode<encodeJpeg, readJpeg>)
    ->Name("BM_DecodeJpeg")
    ->Arg(6000)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode<encodePng, readPng>)
    ->Name("BM_DecodePng")
    ->Arg(6000)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode<encodeBmp, readBmp>)
    ->Name("BM_DecodeBmp")
    ->Arg(6000)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);

template <QByteArray (*Encode)(const QImage&)> void BM_Encode(benchmark::State& state) {
    const QImage& picture = pictureFor(state);
    qsizetype size = 0;
    for (auto _ : state) {
        size = Encode(picture).size();
        benchmark::DoNotOptimize(size);
    }
    state.counters["bytes"] = double(size);
    setPixels(state, picture);
}

QByteArray encodeEmfForScreen(const QImage& picture) {
    return encodeEmf(picture, screenReferenceDevice());
}

BENCHMARK(BM_Encode<encodeBmp>)
    ->Name("BM_EncodeBmp")
    ->Arg(6000)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode<encodeJpeg>)
    ->Name("BM_EncodeJpeg")
    ->Arg(6000)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode<encodePng>)
    ->Name("BM_EncodePng")
    ->Arg(6000)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode<encodeGif>)
    ->Name("BM_EncodeGif")
    ->Arg(6000)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode<encodeEmfForScreen>)
    ->Name("BM_EncodeEmf")
    ->Arg(6000)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);

} // namespace
