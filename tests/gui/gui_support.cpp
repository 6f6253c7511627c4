/*
 * Builds the application's windows for a test and replaces the main window's boxes and file
 * dialogs with lambdas that record each text and return preset answers. The lambdas capture the
 * fixture and read its fields when called, so a test can change an answer between two commands.
 * Free helpers write a picture file and run xdotool.
 */
#include "gui_support.h"

#include <QImage>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

GuiFixture::GuiFixture(const QStringList& arguments) : windows(createWindows(arguments)) {
    main().errorPresenter = [this](const QString& text) { errors.append(text); };
    main().messagePresenter = [this](const QString& text) { messages.append(text); };
    main().questionPresenter = [this](const QString& text) {
        questions.append(text);
        return answerYes;
    };
    main().chooseOpenFile = [this] { return nextOpenChoice; };
    main().settingsFile = settingsFolder.filePath("vellumark.ini");
    main().chooseSaveFile = [this] {
        ++saveDialogsShown;
        return nextSaveChoice;
    };
}

GuiFixture::~GuiFixture() = default;

void GuiFixture::show() {
    main().show();
    // A timeout here does not fail the test; the result is not looked at.
    [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(&main());
    QCoreApplication::processEvents();
}

QString writePicture(const QString& dir, const QString& name, int width, int height, QRgb colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = dir + u'/' + name;
    // qFatal ends the whole test program, not just the current test.
    if (!image.save(path)) {
        qFatal("cannot write %s", qPrintable(path));
    }
    return path;
}

void xdotool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    // A failed ASSERT returns from this function only, so the calling test runs on, marked as
    // failed.
    ASSERT_TRUE(process.waitForFinished(10000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}
