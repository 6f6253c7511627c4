// The main window with a 24-megapixel picture: a repaint, a move and a resize of the window,
// each painted at once into the backing store.
#include "app.h"
#include "bench_pictures.h"
#include "bench_runner.h"
#include "formats/writers.h"
#include "windows/main_window.h"
#include "windows/progress_strip.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>

namespace {

// The windows with the photo loaded from a JPEG file, as "Load Image" leaves them. They are
// made once and closed in main, before the application they belong to goes.
std::unique_ptr<QTemporaryDir> photoFolder;
std::unique_ptr<VellumarkWindows> photoWindows;

TForm1& windowWithPhoto() {
    if (!photoWindows) {
        photoFolder = std::make_unique<QTemporaryDir>();
        const QString path = photoFolder->filePath(QStringLiteral("photo.jpg"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(vellumark::encodeJpeg(bench::bigPhoto())) < 0) {
            qFatal("cannot write the photo");
        }
        file.close();
        photoWindows = createWindows({path});
        if (photoWindows->Form1->workbench().picture().width() != bench::bigPhoto().width()) {
            qFatal("the photo did not load");
        }
        photoWindows->Form1->show();
        QApplication::processEvents();
    }
    return *photoWindows->Form1;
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

// "Save Image" as PNG with the photo, while the window is asked to repaint every 5 ms as a
// moved window would be: the longest gap between two paints of the main window (target
// under 50 ms) and the time from the command to the first paint of the progress bar (target
// under 350 ms). One save a run; the time shown is the save's.
class PaintClock : public QObject {
public:
    explicit PaintClock(TForm1& window) : window_(window) {
        window.installEventFilter(this);
        window.ProgressStrip1->installEventFilter(this);
    }
    ~PaintClock() override {
        window_.removeEventFilter(this);
        window_.ProgressStrip1->removeEventFilter(this);
    }
    QElapsedTimer clock;
    qint64 lastPaint = -1;
    qint64 longestGap = 0;
    qint64 firstProgress = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || !window_.isBusy()) {
            return false;
        }
        const qint64 now = clock.elapsed();
        if (watched == &window_) {
            longestGap = std::max(longestGap, now - lastPaint);
            lastPaint = now;
        } else if (firstProgress < 0) {
            firstProgress = now;
        }
        return false;
    }

private:
    TForm1& window_;
};

void BM_PaintsDuringPngSave(benchmark::State& state) {
    TForm1& window = windowWithPhoto();
    window.resize(420, 268);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("photo.png"));
    window.chooseSaveFile = [&path] { return path; };
    QAction* save = nullptr;
    for (QAction* item : window.menuItems) {
        if (item->objectName() == QLatin1String("SaveImage1")) {
            save = item;
        }
    }
    QTimer poke;
    QObject::connect(&poke, &QTimer::timeout, &window, [&window] { window.update(); });
    poke.start(5);
    qint64 longestGap = 0;
    qint64 firstProgress = 0;
    for (auto _ : state) {
        PaintClock paints(window);
        paints.clock.start();
        paints.lastPaint = 0;
        save->trigger();
        longestGap = std::max(longestGap, paints.longestGap);
        firstProgress = std::max(firstProgress, paints.firstProgress);
    }
    poke.stop();
    window.chooseSaveFile = nullptr;
    state.counters["longest_gap_ms"] = double(longestGap);
    state.counters["first_progress_ms"] = double(firstProgress);
}
BENCHMARK(BM_PaintsDuringPngSave)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    return bench::runWithApplication<QApplication>(argc, argv, [] {
        photoWindows.reset();
        photoFolder.reset();
    });
}
