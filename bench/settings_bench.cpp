// A settings file with one 1 MB "Text=" line: reading it must take time in proportion to its
// length (it once took 102 s, every key's search reading the long line again).
#include "settings/ini_file.h"
#include "settings/settings.h"

#include <QByteArray>
#include <benchmark/benchmark.h>

namespace {

QByteArray settingsWithLongText(qsizetype textBytes) {
    QByteArray text;
    text.reserve(textBytes);
    // Words with spaces and commas, as a long caption would be stored.
    while (text.size() < textBytes) {
        text += "harbour at evening, ";
    }
    text.truncate(textBytes);
    return "[" + vellumark::kSettingsSection.toLatin1() + "]\r\nBorder=1\r\nText=" + text +
           "\r\nWater=35\r\n";
}

void BM_ReadSettingsWithLongTextLine(benchmark::State& state) {
    const qsizetype textBytes = state.range(0);
    const QByteArray bytes = settingsWithLongText(textBytes);
    for (auto _ : state) {
        const vellumark::Settings settings =
            vellumark::readSettings(vellumark::IniFile(bytes), vellumark::TitleFontSettings{});
        if (settings.text.size() < textBytes / 2) {
            state.SkipWithError("the long line was not read as the text");
            break;
        }
        benchmark::DoNotOptimize(settings.text.size());
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
// From 64 KB to 1 MB: linear reading keeps the bytes a second the same.
BENCHMARK(BM_ReadSettingsWithLongTextLine)
    ->RangeMultiplier(4)
    ->Range(64 << 10, 1 << 20)
    ->Unit(benchmark::kMillisecond);

} // namespace
