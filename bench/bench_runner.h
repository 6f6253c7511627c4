#pragma once

#include <QByteArray>
#include <benchmark/benchmark.h>
#include <functional>

namespace bench {

// Runs the registered benchmarks under a Qt application of the given kind (the stamp
// measures text and the window benchmarks build widgets, so both need a platform). cleanUp
// runs while the application is still there, for what the benchmarks kept of it.
template <typename Application>
int runWithApplication(int argc, char** argv, const std::function<void()>& cleanUp = {}) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int qtArgc = 1;
    Application app(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (cleanUp) {
        cleanUp();
    }
    return 0;
}

} // namespace bench
