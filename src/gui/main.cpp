#include "app.h"
#include "picture/memory.h"
#include "settings/settings.h"
#include "windows/main_window.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv) {
    vellumark::keepLargeBuffersForReuse();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellumark"));
    // Ties the windows to the installed desktop entry (its icon and name on Wayland).
    QApplication::setDesktopFileName(QStringLiteral(VELLUMARK_APP_ID));
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/vellumark/icons/hicolor/%1x%1/apps/" VELLUMARK_APP_ID ".png")
                         .arg(size),
                     QSize(size, size));
    }
    QApplication::setWindowIcon(icon);

    auto windows = createWindows(QApplication::arguments().mid(1));
    windows->Form1->settingsFile = vellumark::settingsFileAtStart();
    windows->Form1->show();
    return QApplication::exec();
}
