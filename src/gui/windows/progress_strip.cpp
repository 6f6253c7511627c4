/*
 * Paints a bar whose left part shows the share of work done; a changed share schedules a repaint.
 */
#include "windows/progress_strip.h"

#include <QPainter>

ProgressStrip::ProgressStrip(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ProgressStrip1"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

void ProgressStrip::setPermille(int permille) {
    if (permille != permille_) {
        permille_ = permille;
        update();
    }
}

void ProgressStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // At width 400, 250 fills 100 pixels and anything over 1000 fills all 400; qint64 keeps the
    // product from overflowing.
    const int filled = permille_ <= 0 ? 0 : int(qint64(width()) * qMin(permille_, 1000) / 1000);
    painter.fillRect(0, 0, filled, height(), palette().color(QPalette::Highlight));
    painter.fillRect(filled, 0, width() - filled, height(), palette().color(QPalette::Mid));
}
