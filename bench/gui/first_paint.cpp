// Starts the program as its main does and prints the milliseconds from the process's start
// to the end of the main window's first paint. Arguments are the program's own (a picture to
// load). Linux only: the start time comes from /proc.
#include "app.h"
#include "picture/memory.h"
#include "windows/main_window.h"

#include <QApplication>
#include <QFile>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

// Milliseconds since the process started, by the boot clock /proc counts its start time in.
double millisecondsSinceStart() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray text = stat.readAll();
    // Field 22 (start time in clock ticks) counts from the field after the command's ')'.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 20) {
        return -1;
    }
    const double startSeconds = fields[19].toDouble() / double(sysconf(_SC_CLK_TCK));
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return (double(now.tv_sec) + double(now.tv_nsec) / 1e9 - startSeconds) * 1000.0;
}

class FirstPaintWatch : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            // Runs once this paint and its flush to the screen are done.
            QTimer::singleShot(0, [] {
                std::printf("first paint after %.0f ms\n", millisecondsSinceStart());
                QApplication::quit();
            });
        }
        return false;
    }

private:
    bool seen_ = false;
};

} // namespace

int main(int argc, char** argv) {
    vellumark::keepLargeBuffersForReuse();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellumark"));
    auto windows = createWindows(QApplication::arguments().mid(1));
    FirstPaintWatch watch;
    windows->Form1->installEventFilter(&watch);
    windows->Form1->show();
    return QApplication::exec();
}
