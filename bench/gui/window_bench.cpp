// The main window with a 24-megapixel picture: a repaint, a move and a resize of the window,
// each painted at once into the backing store.
#include "app.h"
#include "bench_pictures.h"
#include "bench_runner.h"
#include "formats/writers.h"
#include "windows/main_window.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// The windows with the photo loaded from a JPEG file, as "Load Image" leaves them.
TForm1& windowWithPhoto() {
    static QTemporaryDir dir;
    static const std::unique_ptr<VellumarkWindows> windows = [] {
        const QString path = dir.filePath(QStringLiteral("photo.jpg"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(vellumark::encodeJpeg(bench::bigPhoto())) < 0) {
            qFatal("cannot write the photo");
        }
        file.close();
        auto made = createWindows({path});
        if (made->Form1->workbench().picture().width() != bench::bigPhoto().width()) {
            qFatal("the photo did not load");
        }
        made->Form1->show();
        QApplication::processEvents();
        return made;
    }();
    return *windows->Form1;
}

void BM_WindowRepaint(benchmark::State& state) {
    TForm1& window = windowWithPhoto();
    window.resize(420, 268);
    window.repaint();
    for (auto _ : state) {
        window.repaint();
    }
}
BENCHMARK(BM_WindowRepaint)->Unit(benchmark::kMillisecond)->UseRealTime();

// Dragging the window: its place changes, its size does not.
void BM_WindowDrag(benchmark::State& state) {
    TForm1& window = windowWithPhoto();
    window.resize(420, 268);
    window.repaint();
    int step = 0;
    for (auto _ : state) {
        window.move(100 + (step & 15), 100 + (step & 7));
        ++step;
        window.repaint();
    }
}
BENCHMARK(BM_WindowDrag)->Unit(benchmark::kMillisecond)->UseRealTime();

// Resizing: the displayed rectangle changes, so the view is made again.
void BM_WindowResize(benchmark::State& state) {
    TForm1& window = windowWithPhoto();
    int step = 0;
    for (auto _ : state) {
        window.resize(420 + (step & 1) * 30, 268 + (step & 1) * 20);
        ++step;
        window.repaint();
    }
}
BENCHMARK(BM_WindowResize)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return bench::runWithApplication<QApplication>(argc, argv);
}
