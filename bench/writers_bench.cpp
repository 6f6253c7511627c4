// The writers against the libraries alone doing the same work on the same pixels.
#include "bench_pictures.h"
#include "formats/writers.h"
#include "picture/colour_reduction.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

namespace {

// The photo as red, green, blue rows without padding, as a PPM file carries it.
const std::vector<unsigned char>& photoRgb() {
    static const std::vector<unsigned char> rgb = [] {
        const QImage& photo = bench::bigPhoto();
        std::vector<unsigned char> bytes(size_t(photo.width()) * size_t(photo.height()) * 3);
        for (int y = 0; y < photo.height(); ++y) {
            const uchar* in = photo.constScanLine(y);
            unsigned char* out = bytes.data() + size_t(y) * size_t(photo.width()) * 3;
            for (int x = 0; x < photo.width(); ++x) {
                out[3 * x] = in[3 * x + 2];
                out[3 * x + 1] = in[3 * x + 1];
                out[3 * x + 2] = in[3 * x];
            }
        }
        return bytes;
    }();
    return rgb;
}

// The rows a PNG of the photo holds before compression: filter byte 1, then Sub.
const std::vector<unsigned char>& photoSubFiltered() {
    static const std::vector<unsigned char> rows = [] {
        const QImage& photo = bench::bigPhoto();
        const std::vector<unsigned char>& rgb = photoRgb();
        const size_t rowBytes = size_t(photo.width()) * 3;
        std::vector<unsigned char> filtered((rowBytes + 1) * size_t(photo.height()));
        for (size_t y = 0; y < size_t(photo.height()); ++y) {
            const unsigned char* in = rgb.data() + y * rowBytes;
            unsigned char* out = filtered.data() + y * (rowBytes + 1);
            out[0] = 1;
            for (size_t i = 0; i < rowBytes; ++i) {
                out[1 + i] = static_cast<unsigned char>(in[i] - (i >= 3 ? in[i - 3] : 0));
            }
        }
        return filtered;
    }();
    return rows;
}

void BM_JpegOurs(benchmark::State& state) {
    const QImage& photo = bench::bigPhoto();
    qsizetype size = 0;
    for (auto _ : state) {
        size = vellumark::encodeJpeg(photo).size();
        benchmark::DoNotOptimize(size);
    }
    state.counters["bytes"] = double(size);
}

// libjpeg as cjpeg -quality 90 -baseline drives it: defaults, then quality 90 with
// baseline tables, RGB rows in, bytes out.
void BM_JpegLibjpegAlone(benchmark::State& state) {
    const QImage& photo = bench::bigPhoto();
    const std::vector<unsigned char>& rgb = photoRgb();
    for (auto _ : state) {
        jpeg_compress_struct cinfo{};
        jpeg_error_mgr errors{};
        cinfo.err = jpeg_std_error(&errors);
        jpeg_create_compress(&cinfo);
        unsigned char* output = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&cinfo, &output, &size);
        cinfo.image_width = JDIMENSION(photo.width());
        cinfo.image_height = JDIMENSION(photo.height());
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 90, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        const size_t rowBytes = size_t(photo.width()) * 3;
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW rows[16];
            JDIMENSION count = 0;
            while (count < 16 && cinfo.next_scanline + count < cinfo.image_height) {
                rows[count] =
                    const_cast<JSAMPROW>(rgb.data() + (cinfo.next_scanline + count) * rowBytes);
                ++count;
            }
            jpeg_write_scanlines(&cinfo, rows, count);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        benchmark::DoNotOptimize(output);
        std::free(output);
        state.counters["bytes"] = double(size);
    }
}

// The cjpeg tool itself on a PPM file of the same pixels, start-up and reading included.
void BM_JpegCjpegTool(benchmark::State& state) {
    const QString cjpeg = QStandardPaths::findExecutable(QStringLiteral("cjpeg"));
    if (cjpeg.isEmpty()) {
        state.SkipWithError("cjpeg not found (Debian package libjpeg-turbo-progs)");
        return;
    }
    QTemporaryDir dir;
    const QString ppm = dir.filePath(QStringLiteral("photo.ppm"));
    {
        const QImage& photo = bench::bigPhoto();
        QFile file(ppm);
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the PPM file");
            return;
        }
        file.write(
            QStringLiteral("P6\n%1 %2\n255\n").arg(photo.width()).arg(photo.height()).toLatin1());
        const std::vector<unsigned char>& rgb = photoRgb();
        file.write(reinterpret_cast<const char*>(rgb.data()), qint64(rgb.size()));
    }
    const QStringList arguments = {QStringLiteral("-quality"),
                                   QStringLiteral("90"),
                                   QStringLiteral("-baseline"),
                                   QStringLiteral("-outfile"),
                                   dir.filePath(QStringLiteral("photo.jpg")),
                                   ppm};
    for (auto _ : state) {
        QProcess process;
        process.start(cjpeg, arguments);
        if (!process.waitForFinished(-1) || process.exitCode() != 0) {
            state.SkipWithError("cjpeg failed");
            return;
        }
    }
}

// What saving does: the file handed over chunk by chunk, here into a buffer made before
// the runs, as zlib's output buffer is below.
void BM_PngOurs(benchmark::State& state) {
    const QImage& photo = bench::bigPhoto();
    std::vector<char> file(compressBound(uLong(photoSubFiltered().size())) + (1 << 20));
    std::size_t used = 0;
    const vellumark::ByteSink sink = [&](const char* data, qsizetype size) {
        if (used + std::size_t(size) > file.size()) {
            file.resize(used + std::size_t(size));
        }
        std::memcpy(file.data() + used, data, std::size_t(size));
        used += std::size_t(size);
    };
    for (auto _ : state) {
        used = 0;
        vellumark::writePng(photo, sink);
        benchmark::DoNotOptimize(file.data());
    }
    state.counters["bytes"] = double(used);
}

// zlib at level 7 alone over the same Sub-filtered rows, into one buffer.
void BM_PngZlibAlone(benchmark::State& state) {
    const std::vector<unsigned char>& rows = photoSubFiltered();
    std::vector<unsigned char> output(compressBound(uLong(rows.size())));
    uLongf size = 0;
    for (auto _ : state) {
        size = uLongf(output.size());
        compress2(output.data(), &size, rows.data(), uLong(rows.size()), 7);
        benchmark::DoNotOptimize(size);
    }
    state.counters["bytes"] = double(size);
}

void BM_GifOctreeReduction(benchmark::State& state) {
    const QImage& photo = bench::bigPhoto();
    for (auto _ : state) {
        benchmark::DoNotOptimize(vellumark::reduceTo256Colours(photo));
    }
}

void BM_GifOurs(benchmark::State& state) {
    const QImage& photo = bench::bigPhoto();
    for (auto _ : state) {
        benchmark::DoNotOptimize(vellumark::encodeGif(photo));
    }
}

// CPU time for the work in this process, which other programs on the machine disturb
// least; wall time for the tool, whose work happens in a process of its own. On a busy
// machine compare medians of interleaved repetitions:
//   vellumark_bench --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
//                   --benchmark_report_aggregates_only=true
// Process CPU time: big pictures are encoded on two threads.
BENCHMARK(BM_JpegOurs)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_JpegLibjpegAlone)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_JpegCjpegTool)->Unit(benchmark::kMillisecond)->UseRealTime();
// Process CPU time: big pictures are compressed in pieces on every core.
BENCHMARK(BM_PngOurs)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_PngZlibAlone)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_GifOctreeReduction)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifOurs)->Unit(benchmark::kMillisecond);

} // namespace
