// The main window (TForm1): commands whose pixel work runs on the worker thread, their
// progress and their stopping.
#include "windows/main_window.h"

#include "windows/picture_view.h"
#include "windows/progress_strip.h"
#include "windows/title_label.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <memory>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <sys/resource.h>
#endif

using namespace vellumark;

namespace {

// While a command runs: Esc anywhere in the program stops it; other keys, and presses on
// the picture and the title label (crop, drag), are swallowed so that nothing starts on a
// half-made picture.
class BusyInputFilter : public QObject {
public:
    explicit BusyInputFilter(TForm1* form) : form_(form) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
                form_->stopRunningCommand();
            }
            return true;
        case QEvent::ShortcutOverride:
            // Taken over, so no shortcut fires (Esc is EXIT's) and the key press comes here.
            event->accept();
            return true;
        case QEvent::KeyRelease:
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
            return watched == form_->Image1 || watched == form_->movLabel1;
        default:
            return false;
        }
    }

private:
    TForm1* form_;
};

// The worker, and the helpers it starts, which inherit it, give way to the window's thread
// when the cores are all busy, so painting keeps its pace. On Linux the nice value belongs
// to the thread.
void yieldToTheWindow() {
#ifdef Q_OS_LINUX
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, 0);
    if (errno == 0) {
        setpriority(PRIO_PROCESS, 0, std::min(current + 5, 19));
    }
#endif
}

} // namespace

bool TForm1::runInBackground(const std::function<void(Workbench&)>& work, bool keepResult) {
    if (isBusy()) {
        return false;
    }
    TaskControl control;
    Workbench job = workbench_;
    std::exception_ptr failure;
    bool stopped = false;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        yieldToTheWindow();
        TaskScope scope(&control);
        try {
            work(job);
        } catch (const Cancelled&) {
            stopped = true;
        } catch (...) {
            failure = std::current_exception();
        }
    }));

    runningTask_ = &control;
    idleTitle_ = windowTitle();
    QApplication::setOverrideCursor(Qt::BusyCursor);
    BusyInputFilter filter(this);
    qApp->installEventFilter(&filter);
    if (!progressTimer_) {
        progressTimer_ = new QTimer(this);
        connect(progressTimer_, &QTimer::timeout, this, &TForm1::showProgress);
    }
    progressTimer_->start(kProgressDelayMs);
    // Whatever way this ends, the window goes back to how it was before the command.
    const auto restore = qScopeGuard([&] {
        progressTimer_->stop();
        qApp->removeEventFilter(&filter);
        QApplication::restoreOverrideCursor();
        ProgressStrip1->hide();
        runningTask_ = nullptr;
        setWindowTitle(idleTitle_);
    });

    QEventLoop loop;
    connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    if (workStarted) {
        workStarted();
    }
    if (!worker->isFinished()) {
        loop.exec();
    }
    // The loop also ends when the program quits; the work is waited for all the same.
    worker->wait();

    if (closeRequested_) {
        closeRequested_ = false;
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    // A stop asked for after a save was complete finds the file written: it counts as done.
    // A picture's work is thrown away whenever the user asked.
    if (stopped || (keepResult && control.cancelRequested())) {
        return false;
    }
    if (keepResult) {
        workbench_ = std::move(job);
    }
    return true;
}

void TForm1::stopRunningCommand() {
    if (runningTask_) {
        runningTask_->requestCancel();
    }
}

void TForm1::showProgress() {
    if (!runningTask_) {
        return;
    }
    progressTimer_->setInterval(50);
    const int permille = runningTask_->permille();
    ProgressStrip1->setPermille(permille);
    placeProgressStrip();
    ProgressStrip1->show();
    ProgressStrip1->raise();
    setWindowTitle(QStringLiteral("%1% - %2").arg(qMax(0, permille) / 10).arg(idleTitle_));
}

void TForm1::placeProgressStrip() {
    ProgressStrip1->setGeometry(0, height() - ProgressStrip::kThickness, width(),
                                ProgressStrip::kThickness);
}
