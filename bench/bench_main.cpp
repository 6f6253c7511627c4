// The benchmark program's start: the stamp measures text, which needs a Qt platform.
#include "bench_runner.h"

#include <QGuiApplication>

int main(int argc, char** argv) {
    return bench::runWithApplication<QGuiApplication>(argc, argv);
}
