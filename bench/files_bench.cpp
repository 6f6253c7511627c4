// The Files list scan of a folder of 20,000 entries; the window waits for it, so it must stay
// well under a second.
#include "files/folder_scan.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

constexpr int kEntries = 20000;

// Three of every four entries are pictures under different extensions; the rest are not.
const QTemporaryDir& bigFolder() {
    static const QTemporaryDir dir = [] {
        QTemporaryDir made;
        const char* const extensions[] = {".jpg", ".png", ".BMP", ".txt"};
        for (int i = 0; i < kEntries; ++i) {
            QFile file(made.filePath(
                QStringLiteral("entry%1%2").arg(i).arg(QLatin1String(extensions[i % 4]))));
            if (!file.open(QIODevice::WriteOnly)) {
                qFatal("cannot create the benchmark folder");
            }
        }
        return made;
    }();
    return dir;
}

void BM_ScanFolder20000(benchmark::State& state) {
    const QString folder = bigFolder().path();
    for (auto _ : state) {
        vellumark::PictureFileList list;
        vellumark::ScanFolder(folder, list);
        benchmark::DoNotOptimize(list.size());
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_ScanFolder20000)->Unit(benchmark::kMillisecond);

// The same folder chosen again: every entry is tested against a full list and none is added.
void BM_RescanFolder20000(benchmark::State& state) {
    const QString folder = bigFolder().path();
    vellumark::PictureFileList list;
    vellumark::ScanFolder(folder, list);
    for (auto _ : state) {
        vellumark::ScanFolder(folder, list);
        benchmark::DoNotOptimize(list.size());
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_RescanFolder20000)->Unit(benchmark::kMillisecond);

} // namespace
