#pragma once

#include "app.h"
#include "windows/main_window.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// The four windows as start-up makes them, with boxes and dialogs captured instead of shown.
struct GuiFixture {
    explicit GuiFixture(const QStringList& arguments = {});
    ~GuiFixture();

    TForm1& main() { return *windows->Form1; }
    // Shows the main window and waits until it is exposed.
    void show();

    // Each fixture starts without a settings file, in a folder of its own.
    QTemporaryDir settingsFolder;
    std::unique_ptr<VellumarkWindows> windows;
    QStringList errors;    // texts the error box would show
    QStringList messages;  // texts the plain message box would show
    QStringList questions; // Yes/No questions asked, each answered with answerYes
    bool answerYes = false;
    QString nextOpenChoice;
    QString nextSaveChoice; // empty: the save dialog is cancelled
    int saveDialogsShown = 0;
};

// A picture file written by Qt's own encoder, to load through our readers.
QString writePicture(const QString& dir, const QString& name, int width, int height,
                     QRgb colour = qRgb(10, 120, 230));

// Runs xdotool against the test's X display; fails the test when it fails.
void xdotool(const QStringList& arguments);

// Waits up to a few seconds (or timeoutMs) for a condition that the X server or a timer
// brings about.
template <typename Condition> bool eventually(Condition condition, int timeoutMs = 3000) {
    for (int i = 0; i < timeoutMs / 30 && !condition(); ++i) {
        QTest::qWait(30);
    }
    return condition();
}
