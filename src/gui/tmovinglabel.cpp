#include "tmovinglabel.h"

#include <QMouseEvent>

TMovinglabel::TMovinglabel(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("movLabel1"));
}

void TMovinglabel::mousePressEvent(QMouseEvent* event) {
    if (Moveable && event->button() != Qt::NoButton) {
        dragging_ = true;
        grab_ = event->position().toPoint();
        setCursor(Qt::SizeAllCursor);
        grabMouse();
    }
    QLabel::mousePressEvent(event);
}

void TMovinglabel::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) {
        move(pos() + event->position().toPoint() - grab_);
    }
    QLabel::mouseMoveEvent(event);
}

void TMovinglabel::mouseReleaseEvent(QMouseEvent* event) {
    if (dragging_) {
        dragging_ = false;
        releaseMouse();
        unsetCursor();
    }
    QLabel::mouseReleaseEvent(event);
}

void TMovinglabel::mouseDoubleClickEvent(QMouseEvent* event) {
    emit doubleClicked();
    QLabel::mouseDoubleClickEvent(event);
}
