#include "app.h"

#include "error.h"
#include "windows/files_list_window.h"
#include "windows/main_window.h"
#include "windows/menu_window.h"
#include "windows/text_box_window.h"

#include "title/title_font.h"

#include <QGuiApplication>
#include <QSessionManager>

VellumarkWindows::VellumarkWindows() = default;
VellumarkWindows::~VellumarkWindows() = default;

static void saveSettingsAtSessionEnd(TForm1* mainWindow) {
#ifndef QT_NO_SESSIONMANAGER
    // A log-off or shut-down may end the program without a close request.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, mainWindow,
                     [mainWindow](QSessionManager& manager) {
                         if (manager.allowsInteraction()) {
                             mainWindow->FormCloseQuery();
                             manager.release();
                         } else {
                             try {
                                 mainWindow->SaveSettings();
                             } catch (const vellumark::Error&) {
                                 // No box may be shown now; the desktop is going away.
                             }
                         }
                     });
#else
    Q_UNUSED(mainWindow);
#endif
}

std::unique_ptr<VellumarkWindows> createWindows(const QStringList& arguments) {
    vellumark::installFontSubstitutes();
    auto windows = std::make_unique<VellumarkWindows>();
    windows->Form1 = std::make_unique<TForm1>(arguments);
    windows->Form3 = std::make_unique<TForm3>();
    windows->Form2 = std::make_unique<TForm2>();
    windows->Form4 = std::make_unique<TForm4>();
    windows->Form1->setOtherWindows(windows->Form3.get(), windows->Form2.get(),
                                    windows->Form4.get());
    windows->Form2->setMainWindow(windows->Form1.get());
    saveSettingsAtSessionEnd(windows->Form1.get());
    return windows;
}
