// The road of one labelled picture through the real program, driven from outside with real X
// input events: a JPEG named on the command line, Ctrl+R, a two-line title typed into the
// Text Box, the title label shown and dragged, Ctrl+M, "Save Image" as .png through the save
// dialog, Esc. The saved file must be what the batch tool makes of the same steps, and the
// settings file must keep the title.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>

namespace {

constexpr int kWaitMs = 30000;

// A title label starts at this point of the main window's client area.
const QPoint kLabelStart(71, 34);
// Where the drag takes hold of the label, and how far it moves it.
const QPoint kGrab(6, 6);
const QPoint kDrag(90, 110);

// The title typed, and the same as the batch tool's "text" step takes it.
const QString kTitleLines[2] = {QStringLiteral("Harbour"), QStringLiteral("at Evening")};
const QString kTitleStep = QStringLiteral("Harbour\\nat Evening");

// Runs a tool to its end and gives its output; a failure fails the test.
QString runTool(const QString& program, const QStringList& arguments,
                const QString& workingDirectory = {}) {
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    const bool ok = process.waitForFinished(kWaitMs) &&
                    process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!ok) {
        ADD_FAILURE() << program.toStdString() << ' ' << arguments.join(' ').toStdString()
                      << " failed: " << process.readAllStandardError().toStdString();
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

void xdotool(const QStringList& arguments) {
    runTool(QStringLiteral("xdotool"), arguments);
}

// Like xdotool(), but a failure (nothing found) is an answer, not a fault.
std::optional<QString> xdotoolQuery(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(kWaitMs) || process.exitCode() != 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

template <typename Condition> bool waitUntil(Condition condition, int timeoutMs = kWaitMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return condition();
        }
        QThread::msleep(50);
    }
    return true;
}

QStringList at(QPoint point) {
    return {QString::number(point.x()), QString::number(point.y())};
}

// The first visible window whose name matches the pattern.
QString findWindow(const QString& namePattern) {
    const std::optional<QString> found =
        xdotoolQuery({"search", "--onlyvisible", "--name", namePattern});
    return found ? found->section(u'\n', 0, 0) : QString();
}

// A window's client area on the screen: no window manager runs here to frame it.
std::optional<QRect> geometryOf(const QString& window) {
    const std::optional<QString> shell = xdotoolQuery({"getwindowgeometry", "--shell", window});
    if (!shell) {
        return std::nullopt;
    }
    int values[4] = {-1, -1, -1, -1};
    const char* keys[4] = {"X=", "Y=", "WIDTH=", "HEIGHT="};
    for (const QString& line : shell->split(u'\n')) {
        for (int i = 0; i < 4; ++i) {
            if (line.startsWith(QLatin1String(keys[i]))) {
                values[i] = line.mid(int(qstrlen(keys[i]))).toInt();
            }
        }
    }
    return QRect(values[0], values[1], values[2], values[3]);
}

QImage grabScreen(const QRect& area) {
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

QString describe(const QRect& r) {
    return QStringLiteral("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The smallest rectangle holding every pixel in which two pictures of one size differ.
QRect differences(const QImage& a, const QImage& b) {
    QRect box;
    for (int y = 0; y < a.height(); ++y) {
        const auto* rowA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rowB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if ((rowA[x] & 0xFFFFFF) != (rowB[x] & 0xFFFFFF)) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

QImage loadRgb(const QString& path) {
    return QImage(path).convertToFormat(QImage::Format_RGB32);
}

// A photo-like picture with detail everywhere, so a pixel that moves or changes shows.
void writePhoto(const QString& path) {
    QImage image(640, 400, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            row[x] = qRgb(x * 255 / 639, y * 255 / 399, ((x / 40 + y / 40) % 2) ? 200 : 60);
        }
    }
    QPainter painter(&image);
    painter.fillRect(QRect(300, 150, 120, 90), QColor(250, 240, 20));
    painter.end();
    ASSERT_TRUE(image.save(path, "JPEG", 92)) << "cannot write " << path.toStdString();
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run";
        ASSERT_TRUE(dir.isValid());
        // The settings file lives beside the executable, so the program runs from a copy in a
        // folder of its own and never reads or writes the build's settings.
        ASSERT_TRUE(QDir(dir.path()).mkdir("app"));
        program = dir.filePath("app/vellumark");
        ASSERT_TRUE(QFile::copy(QStringLiteral(VELLUMARK_GUI), program));
        startSettings = dir.filePath("start.ini");
        QFile ini(startSettings);
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Other]\nKeep=this line\n"
                  "[45]\nName=DejaVu Sans\nSize=16\nStyle=1\nColor=128\nDecor=0\n");
        ini.close();
        settings = dir.filePath("app/vellumark.ini");
        ASSERT_TRUE(QFile::copy(startSettings, settings));
        photo = dir.filePath("photo.jpg");
        writePhoto(photo);
    }

    void TearDown() override {
        if (HasFailure()) {
            dir.setAutoRemove(false);
            const QString shot = dir.filePath("failure-screen.png");
            grabScreen(QGuiApplication::primaryScreen()->geometry()).save(shot);
            std::cerr << "Screen at the failure: " << shot.toStdString()
                      << "\nProgram output: " << gui.readAll().toStdString() << '\n';
        }
        if (gui.state() != QProcess::NotRunning) {
            gui.kill();
            gui.waitForFinished(kWaitMs);
        }
    }

    // Runs the batch tool on the same display as the program, so both draw text alike.
    QString batch(const QStringList& steps) {
        return runTool(QStringLiteral(VELLUMARK_BATCH),
                       QStringList{"--settings", startSettings} + steps, dir.path());
    }

    // Clicks at a point of a window (whose X window then has the keyboard focus).
    bool clickToFocus(const QString& window, QPoint local) {
        const std::optional<QRect> where = geometryOf(window);
        if (!where) {
            return false;
        }
        xdotool(QStringList{"mousemove"} + at(where->topLeft() + local));
        xdotool({"click", "1"});
        return waitUntil([&] { return xdotoolQuery({"getwindowfocus", "-f"}) == window; });
    }

    QTemporaryDir dir;
    QString program;
    QString startSettings;
    QString settings;
    QString photo;
    QProcess gui;
};

TEST_F(EndToEnd, LabelledPictureRoad) {
    const QStringList shown = batch({"load", photo, "info"}).split(u' ');
    ASSERT_EQ(shown.size(), 5);
    const QSize picture(shown[3].toInt(), shown[4].trimmed().toInt());
    ASSERT_EQ(picture, QSize(420, 262)) << "a 640 x 400 photo shown in the 420 x 268 window";

    gui.setProcessChannelMode(QProcess::MergedChannels);
    gui.setWorkingDirectory(dir.path());
    gui.start(program, {photo});
    ASSERT_TRUE(gui.waitForStarted(kWaitMs));

    QString main;
    ASSERT_TRUE(waitUntil([&] {
        main = findWindow(QStringLiteral("^Image size: "));
        return !main.isEmpty();
    })) << "the main window did not appear";
    EXPECT_EQ(
        xdotoolQuery({"getwindowname", main}),
        QStringLiteral("Image size: %1 x %2 pixels").arg(picture.width()).arg(picture.height()));
    ASSERT_TRUE(waitUntil([&] {
        const auto g = geometryOf(main);
        return g && g->size() == QSize(420, 268);
    })) << "the main window starts with a 420 x 268 client area";
    ASSERT_TRUE(clickToFocus(main, QPoint(400, 250))) << "the main window took no focus";

    // Resize Image: the window fits the resized picture.
    xdotool({"key", "--clearmodifiers", "ctrl+r"});
    ASSERT_TRUE(waitUntil([&] {
        const auto g = geometryOf(main);
        return g && g->size() == picture;
    })) << "Ctrl+R did not fit the window to the picture";
    const QRect client = *geometryOf(main);

    // The title, typed into the Text Box's memo.
    xdotool({"key", "--clearmodifiers", "ctrl+b"});
    QString textBox;
    ASSERT_TRUE(waitUntil([&] {
        textBox = findWindow(QStringLiteral("^Text Box$"));
        return !textBox.isEmpty();
    })) << "Ctrl+B did not show the Text Box";
    const std::optional<QRect> textBoxPlace = geometryOf(textBox);
    ASSERT_TRUE(textBoxPlace);
    // The mouse works on the picture from the label's row down, which must stay uncovered.
    const QRect workArea = client.adjusted(0, kLabelStart.y(), 0, 0);
    ASSERT_FALSE(textBoxPlace->intersects(workArea))
        << "the Text Box " << describe(*textBoxPlace).toStdString() << " covers the picture "
        << describe(workArea).toStdString();
    ASSERT_TRUE(clickToFocus(textBox, QPoint(20, 20))) << "the Text Box took no focus";
    xdotool({"type", "--delay", "30", kTitleLines[0]});
    xdotool({"key", "Return"});
    xdotool({"type", "--delay", "30", kTitleLines[1]});

    // Show TITLE Label: the label appears at its place.
    ASSERT_TRUE(clickToFocus(main, QPoint(picture.width() - 10, picture.height() - 10)));
    const QRect labelStart(client.topLeft() + kLabelStart, QSize(40, 12));
    const QImage beforeLabel = grabScreen(labelStart);
    xdotool({"key", "--clearmodifiers", "ctrl+l"});
    ASSERT_TRUE(waitUntil([&] { return grabScreen(labelStart) != beforeLabel; }))
        << "Ctrl+L showed no label at " << describe(labelStart).toStdString();

    // Dragged with the left button, in steps.
    const QPoint grab = client.topLeft() + kLabelStart + kGrab;
    const QRect labelEnd(labelStart.translated(kDrag));
    const QImage beforeDrag = grabScreen(labelEnd);
    xdotool(QStringList{"mousemove"} + at(grab));
    xdotool({"mousedown", "1"});
    for (int step = 1; step <= 4; ++step) {
        xdotool(QStringList{"mousemove"} + at(grab + kDrag * step / 4));
    }
    ASSERT_TRUE(waitUntil([&] { return grabScreen(labelEnd) != beforeDrag; }))
        << "the label did not follow the mouse";
    xdotool({"mouseup", "1"});

    // ADD TITLE TEXT, then "Save Image" from the right-click menu: its item is the third
    // from the bottom.
    xdotool({"key", "--clearmodifiers", "ctrl+m"});
    const QPoint menuAt = client.topLeft() + QPoint(20, 40);
    const QRect menuArea(menuAt, QSize(60, 40));
    const QImage beforeMenu = grabScreen(menuArea);
    xdotool(QStringList{"mousemove"} + at(menuAt));
    xdotool({"click", "3"});
    ASSERT_TRUE(waitUntil([&] { return grabScreen(menuArea) != beforeMenu; }))
        << "a right-click opened no menu";
    xdotool({"key", "Up", "Up", "Up", "Return"});

    QString saveDialog;
    ASSERT_TRUE(waitUntil([&] {
        saveDialog = findWindow(QStringLiteral("^Save Image$"));
        return !saveDialog.isEmpty();
    })) << "Save Image showed no dialog";
    ASSERT_TRUE(waitUntil([&] {
        return xdotoolQuery({"getwindowfocus", "-f"}) == saveDialog;
    })) << "the save dialog took no focus";
    const QString saved = dir.filePath("labelled.png");
    xdotool({"type", "--delay", "30", "labelled.png"});
    xdotool({"key", "Return"});
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(saved); }))
        << "nothing saved as " << saved.toStdString();
    ASSERT_TRUE(waitUntil([&] { return findWindow(QStringLiteral("^Save Image$")).isEmpty(); }));

    // EXIT: the program ends and writes its settings.
    ASSERT_TRUE(clickToFocus(main, QPoint(picture.width() - 10, picture.height() - 10)));
    xdotool({"key", "--clearmodifiers", "Escape"});
    ASSERT_TRUE(gui.waitForFinished(kWaitMs)) << "Esc did not end the program";
    EXPECT_EQ(gui.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(gui.exitCode(), 0);

    // The saved picture: a PNG of the resized size, equal to the batch tool's result of the
    // same steps with the label where the drag left it.
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.read(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
    file.close();
    const QImage labelled = loadRgb(saved);
    ASSERT_EQ(labelled.size(), picture);

    const QString plainFile = dir.filePath("plain.png");
    const QString expectedFile = dir.filePath("expected.png");
    const QPoint labelAt = kLabelStart + kDrag;
    batch({"load", photo, "resize", "save", plainFile});
    batch({"load", photo, "resize", "text", kTitleStep, "label", QString::number(labelAt.x()),
           QString::number(labelAt.y()), "stamp", "save", expectedFile});
    const QImage plain = loadRgb(plainFile);
    const QImage expected = loadRgb(expectedFile);
    ASSERT_EQ(plain.size(), picture);
    ASSERT_EQ(expected.size(), picture);

    // The title changed pixels only from where the label was put (the raised look reaches a
    // pixel up and left of it), and two lines' worth of them.
    const QRect titled = differences(plain, labelled);
    ASSERT_FALSE(titled.isEmpty()) << "no title in the saved picture";
    const QPoint offset = titled.topLeft() - labelAt;
    EXPECT_TRUE(offset.x() >= -1 && offset.x() <= 8 && offset.y() >= -1 && offset.y() <= 8)
        << "title at " << describe(titled).toStdString() << ", label put at " << labelAt.x() << ","
        << labelAt.y();
    EXPECT_GE(titled.height(), 2 * 16) << "two lines of title";
    const QRect mismatch = differences(expected, labelled);
    EXPECT_TRUE(mismatch.isEmpty())
        << "differs from the batch tool's picture in " << describe(mismatch).toStdString();

    // The settings file: the title stored, the font kept, a line it does not know kept.
    QFile ini(settings);
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    QStringList lines;
    for (const QString& line : QString::fromUtf8(ini.readAll()).split(u'\n')) {
        lines.append(line.endsWith(u'\r') ? line.chopped(1) : line);
    }
    EXPECT_TRUE(lines.contains(QStringLiteral("Text=Harbour,\"at Evening\",")))
        << lines.join(u'|').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Name=DejaVu Sans")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Size=16")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Keep=this line")));
}

} // namespace
