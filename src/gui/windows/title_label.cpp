// The title label (TMovinglabel) that the user drags over the picture in the main window.
#include "windows/title_label.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>

using namespace vellumark;

TMovinglabel::TMovinglabel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("movLabel1"));
    setAttribute(Qt::WA_NoSystemBackground);
    // Moves without a button pressed reach the label too, to set its cursor back.
    setMouseTracking(true);
    fitToCaption();
}

void TMovinglabel::setCaption(const QString& caption) {
    caption_ = caption;
    fitToCaption();
    update();
}

void TMovinglabel::setColor(const QColor& colour) {
    color_ = colour;
    update();
}

void TMovinglabel::setTransparent(bool transparent) {
    transparent_ = transparent;
    update();
}

TitleLook TMovinglabel::look() const {
    return {caption_, font(), palette().color(QPalette::WindowText), color_, transparent_};
}

void TMovinglabel::fitToCaption() {
    resize(measureCaption(caption_, font()));
}

void TMovinglabel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        fitToCaption();
    }
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) {
        update();
    }
}

// A label shown where nobody can see it, after the window was made smaller, comes to the
// nearest place inside; one showing at least in part stays where the user put it.
void TMovinglabel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    const QWidget* owner = parentWidget();
    if (!owner || geometry().intersects(owner->rect())) {
        return;
    }
    const QRect client = owner->rect();
    const int x = qMax(0, qMin(this->x(), client.width() - width()));
    const int y = qMax(0, qMin(this->y(), client.height() - height()));
    move(x, y);
}

void TMovinglabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintTitleLabel(painter, QPoint(0, 0), look());
}

void TMovinglabel::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    if (Moveable && !dragging_) {
        dragging_ = true;
        QApplication::setOverrideCursor(Qt::SizeAllCursor);
        grabMouse();
    }
    grab_ = event->position().toPoint();
    event->accept();
}

void TMovinglabel::mouseMoveEvent(QMouseEvent* event) {
    QWidget::mouseMoveEvent(event);
    if (!Moveable) {
        return;
    }
    if (dragging_) {
        move(pos() + event->position().toPoint() - grab_);
        setCursor(Qt::SizeAllCursor);
    } else {
        setCursor(Qt::ArrowCursor);
    }
}

void TMovinglabel::mouseReleaseEvent(QMouseEvent* event) {
    if (dragging_) {
        dragging_ = false;
        releaseMouse();
        QApplication::restoreOverrideCursor();
    }
    QWidget::mouseReleaseEvent(event);
    if (menuOnRelease_ && event->button() == Qt::RightButton) {
        menuOnRelease_ = false;
        if (QWidget* owner = parentWidget()) {
            QContextMenuEvent menu(QContextMenuEvent::Mouse,
                                   owner->mapFromGlobal(event->globalPosition().toPoint()),
                                   event->globalPosition().toPoint(), event->modifiers());
            QApplication::sendEvent(owner, &menu);
        }
    }
}

void TMovinglabel::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double-click is a press too, so press and release stay paired.
    mousePressEvent(event);
    emit doubleClicked();
}

void TMovinglabel::contextMenuEvent(QContextMenuEvent* event) {
    if (event->reason() == QContextMenuEvent::Mouse && dragging_) {
        menuOnRelease_ = true;
        event->accept();
        return;
    }
    event->ignore();
}
