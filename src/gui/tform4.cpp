#include "tform4.h"

#include "command_list.h"

#include <QScreen>

TForm4::TForm4(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("Menu"));
    setFixedSize(122, 381);
    JvItemsPanel1 = new TCommandList(this);
    JvItemsPanel1->setGeometry(0, 0, 124, 381);
}

void TForm4::toggleOptionsWidth() {
    // Widths are of the outer frame, as the window manager reports it.
    const int frame = frameGeometry().width() - width();
    const int outer = frameGeometry().width();
    setFixedSize((outer <= 130 ? 340 : 130) - frame, height());
}

void TForm4::placeOver(const QWidget* mainWindow) {
    mainWindow_ = mainWindow;
}

void TForm4::showEvent(QShowEvent* event) {
    if (!placed_ && mainWindow_) {
        placed_ = true;
        const QRect over = mainWindow_->frameGeometry();
        move(over.center() - QPoint(width() / 2, height() / 2));
    }
    QWidget::showEvent(event);
}
