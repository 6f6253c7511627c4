#pragma once

#include <QByteArray>
#include <benchmark/benchmark.h>

namespace bench {

// Runs the registered benchmarks under a Qt application of the given kind (the stamp
// measures text and the window benchmarks build widgets, so both need a platform).
template <typename Application> int runWithApplication(int argc, char** argv) {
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
    return 0;
}

} // namespace bench
