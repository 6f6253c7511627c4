#include "app.h"
#include "picture/memory.h"
#include "tform1.h"

#include <QApplication>

int main(int argc, char** argv) {
    vellumark::keepLargeBuffersForReuse();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellumark"));
    QApplication::setDesktopFileName(QStringLiteral("vellumark"));

    auto windows = createWindows(QApplication::arguments().mid(1));
    windows->Form1->show();
    return QApplication::exec();
}
