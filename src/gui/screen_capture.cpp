#include "screen_capture.h"

#include "error.h"
#include "picture/bitmap.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <QWindow>

using namespace vellumark;

namespace {

// How long the desktop gets to repaint what the hidden window covered. Other programs
// repaint on their own; the program's own windows repaint in the loop below.
constexpr int kRepaintMilliseconds = 150;
constexpr int kUnmapTimeoutMilliseconds = 1000;

// Runs the program's own painting and window-system events, but no user input, so that no
// command can start while the main window is away.
void processEventsFor(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        QThread::msleep(5);
    }
}

void waitUntilGone(QWidget* window) {
    QElapsedTimer timer;
    timer.start();
    const QWindow* handle = window->windowHandle();
    while (handle && handle->isExposed() && timer.elapsed() < kUnmapTimeoutMilliseconds) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    }
    processEventsFor(kRepaintMilliseconds);
}

// Shows the window again however the capture ends, with the keyboard back if it had it.
class HiddenWindow {
public:
    explicit HiddenWindow(QWidget* window) : window_(window), wasActive_(window->isActiveWindow()) {
        window_->hide();
    }
    ~HiddenWindow() {
        window_->show();
        if (wasActive_) {
            window_->activateWindow();
        }
    }
    HiddenWindow(const HiddenWindow&) = delete;
    HiddenWindow& operator=(const HiddenWindow&) = delete;

private:
    QWidget* window_;
    bool wasActive_;
};

} // namespace

QImage captureClientArea(QWidget* window) {
    QImage capture(window->size(), QImage::Format_RGB32);
    capture.fill(Qt::black);
    window->render(&capture, QPoint(), QRegion(),
                   QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return capture;
}

void requireScreenGrabs() {
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1String("wayland")) ||
        (platform == QLatin1String("xcb") &&
         qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland"))) {
        // The compositor keeps other programs' windows to itself: a grab would come out
        // black or show only some windows.
        throw Error(QStringLiteral("Copy Desktop cannot read the screen in a Wayland session; "
                                   "it needs an X11 desktop"));
    }
    if (platform != QLatin1String("xcb") && platform != QLatin1String("windows") &&
        platform != QLatin1String("cocoa")) {
        throw Error(QStringLiteral("Copy Desktop cannot read the screen on the \"%1\" display")
                        .arg(platform));
    }
}

QImage CaptureDesktopArea(QWidget* window, const QWidget* control) {
    requireScreenGrabs();
    const QSize size(std::max(control->width() - 1, 0), std::max(control->height() - 1, 0));
    const QRect wanted(control->mapToGlobal(QPoint(0, 0)), size);
    QImage capture(size, QImage::Format_RGB32);
    capture.fill(Qt::black);
    {
        HiddenWindow hidden(window);
        waitUntilGone(window);
        if (size.isEmpty()) {
            return capture.convertToFormat(kBitmap24Format);
        }
        QPainter painter(&capture);
        for (QScreen* screen : QGuiApplication::screens()) {
            const QRect screenArea = screen->geometry();
            const QRect part = wanted.intersected(screenArea);
            if (part.isEmpty()) {
                continue;
            }
            const QPixmap grabbed =
                screen->grabWindow(0, part.x() - screenArea.x(), part.y() - screenArea.y(),
                                   part.width(), part.height());
            if (grabbed.isNull()) {
                throw Error(QStringLiteral("The screen could not be read"));
            }
            painter.drawPixmap(QRect(part.topLeft() - wanted.topLeft(), part.size()), grabbed);
        }
    }
    return capture.convertToFormat(kBitmap24Format);
}
