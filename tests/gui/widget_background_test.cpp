/*
 * Runs long commands of the main window and checks what the window does meanwhile: it repaints,
 * shows progress, refuses other commands and stops on Esc. Each test hangs its probe on the form's
 * workStarted hook before it starts the command, so the probe acts while the work is under way.
 * The tests count on the command being over when the starting call returns, since they check the
 * picture, the files and the caption straight after it. Large noise pictures keep the saves and
 * the load busy long enough to be caught in the middle.
 */
#include "fixtures.h"
#include "formats/writers.h"
#include "gui_support.h"
#include "windows/picture_view.h"
#include "windows/progress_strip.h"
#include "windows/text_box_window.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// A file that cannot be opened reads as an empty array, so a missing file shows up as a failed
// comparison with the expected bytes.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The index in menuItems is also the number that runCommand takes, so tests can name a command
// instead of fixing its position. An unknown name marks the test as failed without ending it and
// gives -1.
int positionOf(TForm1& form, const char* itemName) {
    for (int i = 0; i < form.menuItems.size(); ++i) {
        if (form.menuItems[i]->objectName() == QLatin1String(itemName)) {
            return i;
        }
    }
    ADD_FAILURE() << "no item " << itemName;
    return -1;
}

void run(TForm1& form, const char* itemName) {
    form.runCommand(positionOf(form, itemName));
}

// Noise compresses slowly: its PNG keeps the worker busy for a good part of a second.
QImage slowPicture() {
    // 3000 x 2000 is 6 million pixels, or 24 MB at the 4 bytes a pixel of Format_RGB32.
    return fixtures::noiseImage(3000, 2000, QImage::Format_RGB32);
}

// Counts the main window's paints that happen while a command runs.
class PaintCounter : public QObject {
public:
    // The filter sits on the form alone, so paints of its child widgets are not counted. The
    // counter keeps a reference to the form and must not outlive it; the test declares it after
    // the fixture, so it is destroyed first.
    explicit PaintCounter(TForm1& form) : form_(form) { form.installEventFilter(this); }
    int paintsWhileBusy = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && form_.isBusy()) {
            ++paintsWhileBusy;
        }
        // False passes the event on, so the form still paints after it has been counted.
        return false;
    }

private:
    TForm1& form_;
};

void sendEsc(TForm1& form) {
    QTest::keyClick(&form, Qt::Key_Escape);
}

} // namespace

TEST(BackgroundWork, TheWindowRepaintsWhileALongSaveRuns) {
    QTemporaryDir dir;
    GuiFixture gui;
    gui.show();
    TForm1& form = gui.main();
    form.workbench().takeBitmap(slowPicture());
    gui.nextSaveChoice = dir.filePath(QStringLiteral("slow.png"));

    PaintCounter counter(form);
    QTimer poke;
    // update() only queues a paint. It is delivered, and counted, only if the event loop keeps
    // turning during the save; with a blocked GUI thread the count would stay 0.
    QObject::connect(&poke, &QTimer::timeout, &form, [&form] { form.update(); });
    form.workStarted = [&poke] { poke.start(10); };
    run(form, "SaveImage1");
    poke.stop();

    EXPECT_GE(counter.paintsWhileBusy, 3);
    EXPECT_TRUE(gui.errors.isEmpty()) << gui.errors.join('\n').toStdString();
    // The file must match a direct encoding of the same bitmap byte for byte, so the repaints have
    // not disturbed the saved data.
    EXPECT_EQ(readAll(gui.nextSaveChoice),
              vellumark::encodePng(*form.workbench().picture().bitmap()));
    EXPECT_FALSE(form.isBusy());
}

TEST(BackgroundWork, ProgressShowsAfterAMomentAndGoesAwayAfter) {
    QTemporaryDir dir;
    GuiFixture gui;
    gui.show();
    TForm1& form = gui.main();
    form.workbench().takeBitmap(slowPicture());
    form.FormResize();
    const QString idleTitle = form.windowTitle();
    gui.nextSaveChoice = dir.filePath(QStringLiteral("slow.png"));

    bool shownAtOnce = true;
    bool shownLater = false;
    QString busyTitle;
    form.workStarted = [&] {
        // overrideCursor() is null when no override is set. The arrow stands in for that case, so
        // the check fails cleanly instead of reading through a null pointer.
        EXPECT_EQ(QGuiApplication::overrideCursor() ? QGuiApplication::overrideCursor()->shape()
                                                    : Qt::ArrowCursor,
                  Qt::BusyCursor);
        shownAtOnce = form.ProgressStrip1->isVisible();
        // qWait keeps the event loop running, so the delayed bar can appear. The save has to
        // outlast this wait, 150 ms more than the delay, or the bar would be gone again when it is
        // looked at.
        QTest::qWait(TForm1::kProgressDelayMs + 150);
        shownLater = form.ProgressStrip1->isVisible();
        busyTitle = form.windowTitle();
    };
    run(form, "SaveImage1");

    EXPECT_FALSE(shownAtOnce) << "a short command shows no bar";
    EXPECT_TRUE(shownLater);
    // Only the end is compared because the percentage varies: "42% - " followed by the idle title
    // would pass.
    EXPECT_TRUE(busyTitle.endsWith(QStringLiteral("% - ") + idleTitle)) << busyTitle.toStdString();
    EXPECT_FALSE(form.ProgressStrip1->isVisible());
    EXPECT_EQ(form.windowTitle(), idleTitle);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(BackgroundWork, ASecondCommandDuringARunningOneIsRefused) {
    QTemporaryDir dir;
    GuiFixture gui;
    gui.show();
    TForm1& form = gui.main();
    form.workbench().takeBitmap(slowPicture());
    // QImage shares its data until one side is written to, so this copy keeps the present pixels
    // whatever happens to the working picture later.
    const QImage picture = *form.workbench().picture().bitmap();
    const QString other = writePicture(dir.path(), QStringLiteral("other.bmp"), 40, 30);
    gui.nextOpenChoice = other;
    gui.nextSaveChoice = dir.filePath(QStringLiteral("slow.png"));
    const QString field = gui.windows->Form3->Edit1->text();

    form.workStarted = [&] {
        form.workStarted = nullptr;
        // The attempts come in by different ways: directly by command number, through a click in
        // the command list, as dropped files and from the keyboard. Each has to be refused while
        // the save runs.
        run(form, "RotateImage1");
        run(form, "ClearImage1");
        run(form, "LoadImage1");
        form.JvItemsPanel1ItemClick(positionOf(form, "ResizeImage1"));
        form.WMDropFiles({other});
        QTest::keyClick(&form, Qt::Key_Left, Qt::ControlModifier);
    };
    run(form, "SaveImage1");

    EXPECT_EQ(*form.workbench().picture().bitmap(), picture);
    // Still empty, as a rotation that got through would have left a step-back copy here.
    EXPECT_TRUE(form.workbench().stepBack().isEmpty());
    EXPECT_EQ(gui.windows->Form3->Edit1->text(), field);
    EXPECT_EQ(readAll(gui.nextSaveChoice), vellumark::encodePng(picture));
    EXPECT_TRUE(gui.errors.isEmpty()) << gui.errors.join('\n').toStdString();

    // Once it is over, commands run again.
    run(form, "ClearImage1");
    EXPECT_TRUE(form.workbench().picture().isEmpty());
}

TEST(BackgroundWork, EscDuringASaveKeepsTheOldFileAndLeavesNoOther) {
    QTemporaryDir dir;
    GuiFixture gui;
    gui.show();
    TForm1& form = gui.main();
    form.workbench().takeBitmap(slowPicture());
    const QString path = dir.filePath(QStringLiteral("kept.png"));
    const QByteArray old =
        vellumark::encodePng(fixtures::patternImage(20, 10, QImage::Format_RGB32));
    {
        // The block ends the file's life before the save starts, which flushes the old bytes to
        // disk and closes the file.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(old);
    }
    gui.nextSaveChoice = path;
    form.workStarted = [&form] { sendEsc(form); };
    run(form, "SaveImage1");

    EXPECT_EQ(readAll(path), old);
    // Hidden and system files are listed too, so a leftover temporary file would also make this
    // fail.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{QStringLiteral("kept.png")});
    EXPECT_TRUE(gui.errors.isEmpty()) << gui.errors.join('\n').toStdString();
    EXPECT_TRUE(form.isVisible()) << "Esc stops the command, not the program";
    // The caption says so for a moment, then shows the size again.
    EXPECT_EQ(form.windowTitle(), "Save stopped; the old file is kept");
    const QString sizeText = QStringLiteral("Image size: %1 x %2 pixels")
                                 .arg(form.Image1->DisplayedRect().right)
                                 .arg(form.Image1->DisplayedRect().bottom);
    // The limit is the time the notice stays plus 3000 ms to spare; eventually() returns as soon
    // as the caption matches.
    EXPECT_TRUE(
        eventually([&] { return form.windowTitle() == sizeText; }, TForm1::kCaptionNoticeMs + 3000))
        << form.windowTitle().toStdString();

    // Without an old file there is nothing kept to speak of, and nothing is left.
    const QString fresh = dir.filePath(QStringLiteral("fresh.png"));
    gui.nextSaveChoice = fresh;
    form.workStarted = [&form] { sendEsc(form); };
    run(form, "SaveImage1");
    EXPECT_FALSE(QFileInfo::exists(fresh));
    EXPECT_EQ(form.windowTitle(), "Save stopped");
}

TEST(BackgroundWork, EscStopsACommandWithoutChangingThePictureOrItsStepBackCopy) {
    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("big.png"));
    {
        // Encoded once, ahead of the loop, because the noise picture is slow to compress.
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(vellumark::encodePng(slowPicture()));
    }
    for (const char* item :
         {"LoadImage1", "RotateImage1", "ResizeImage1", "StampTitle1", "CopyWindow1"}) {
        SCOPED_TRACE(item);
        // A new fixture for each command keeps the picture, step-back copy and captured texts of
        // one round out of the next.
        GuiFixture gui;
        gui.show();
        TForm1& form = gui.main();
        form.workbench().takeBitmap(fixtures::patternImage(300, 200, QImage::Format_RGB32));
        // The 300 x 200 pattern becomes the step-back copy and the working picture turns to 200 x
        // 300, so the two differ and a mix-up would be noticed.
        run(form, "RotateImage1"); // a step-back copy to keep
        ASSERT_FALSE(form.workbench().stepBack().isEmpty());
        const QImage picture = *form.workbench().picture().bitmap();
        const QImage stepBack = *form.workbench().stepBack().bitmap();
        const QString field = gui.windows->Form3->Edit1->text();
        gui.nextOpenChoice = big;
        form.resize(150, 120); // the resize commands then have something to do
        run(form, "itleLabel1");

        // Without this flag a command that never started would pass too, since it also leaves
        // everything unchanged.
        bool ran = false;
        form.workStarted = [&] {
            ran = true;
            sendEsc(form);
        };
        run(form, item);

        EXPECT_TRUE(ran);
        EXPECT_EQ(*form.workbench().picture().bitmap(), picture);
        EXPECT_EQ(*form.workbench().stepBack().bitmap(), stepBack);
        EXPECT_EQ(gui.windows->Form3->Edit1->text(), field);
        EXPECT_TRUE(gui.errors.isEmpty()) << gui.errors.join('\n').toStdString();
        EXPECT_TRUE(gui.messages.isEmpty()) << gui.messages.join('\n').toStdString();
    }
}

TEST(BackgroundWork, EscDuringACropKeepsThePictureWithoutItsBand) {
    GuiFixture gui;
    gui.show();
    TForm1& form = gui.main();
    form.workbench().takeBitmap(fixtures::patternImage(300, 200, QImage::Format_RGB32));
    const QImage picture = *form.workbench().picture().bitmap();
    // A crop that is stopped must not add a step to the record, so the count is taken before the
    // drag.
    const int recorded = int(form.stepRecord.steps().size());
    QWidget* image = form.Image1;

    bool ran = false;
    form.workStarted = [&] {
        ran = true;
        sendEsc(form);
    };
    QTest::mousePress(image, Qt::LeftButton, Qt::AltModifier, QPoint(10, 20));
    // The event is built by hand because QTest::mouseMove takes no modifiers, and the drag needs
    // Alt. A move changes no button, hence NoButton, while the button held down is given as
    // LeftButton.
    QMouseEvent move(QEvent::MouseMove, QPointF(110, 70), image->mapToGlobal(QPointF(110, 70)),
                     Qt::NoButton, Qt::LeftButton, Qt::AltModifier);
    QApplication::sendEvent(image, &move);
    QTest::mouseRelease(image, Qt::LeftButton, Qt::AltModifier, QPoint(110, 70));

    EXPECT_TRUE(ran) << "the crop ran on the worker";
    // The band is drawn into the picture itself during a drag, so equality with the earlier copy
    // also proves that it was taken out again.
    EXPECT_EQ(*form.workbench().picture().bitmap(), picture);
    EXPECT_EQ(int(form.stepRecord.steps().size()), recorded);
    EXPECT_FALSE(form.isBusy());
}
