#include "command_list.h"

#include <QMouseEvent>
#include <QPainter>
#include <qdrawutil.h>

namespace {

constexpr int kRows = 22;
const QColor kTextColour(0, 69, 213);
const QColor kHotColour(237, 146, 23);

} // namespace

TCommandList::TCommandList(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("JvItemsPanel1"));
    setMouseTracking(true);
    QFont listFont(QStringLiteral("MS Sans Serif"));
    listFont.setPixelSize(11);
    setFont(listFont);
}

const QStringList& TCommandList::rowTexts() {
    static const QStringList texts = {
        QStringLiteral("Select Image Folder"),
        QStringLiteral("Load Image"),
        QStringLiteral("Resize Image"),
        QStringLiteral("Resize + Whitespace"),
        QStringLiteral("Resize + Surround"),
        QStringLiteral("Rotate Image Right"),
        QStringLiteral("Rotate Image Left"),
        QStringLiteral("Clear Image"),
        QStringLiteral("Copy Window"),
        QStringLiteral("Copy Desktop"),
        QStringLiteral("Step Back One"),
        QString(),
        QStringLiteral("<< OPTIONS >>"),
        QStringLiteral("Show/Hide Text Box"),
        QStringLiteral("Show/Hide Title Label"),
        QString(),
        QStringLiteral("ADD TITLE TEXT"),
        QStringLiteral("Save Image"),
        QString(),
        QStringLiteral("EXIT"),
        QStringLiteral("Readme"),
        QString(),
    };
    return texts;
}

int TCommandList::rowHeight() const {
    return height() / kRows;
}

int TCommandList::rowAt(int y) const {
    const int step = rowHeight();
    if (y < 0 || step <= 0 || y >= height()) {
        return -1;
    }
    return std::min(y / step, kRows - 1);
}

QRect TCommandList::rowRect(int row) const {
    const int step = rowHeight();
    const int top = row * step;
    const int bottom = row == kRows - 1 ? height() : top + step;
    return QRect(0, top, width(), bottom - top);
}

void TCommandList::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QStringList& texts = rowTexts();
    const int indent = fontMetrics().horizontalAdvance(u' ');
    for (int row = 0; row < kRows; ++row) {
        const QRect cell = rowRect(row);
        const bool pressed = row == pressedRow_ && row == hotRow_;
        painter.fillRect(cell, palette().button());
        qDrawShadePanel(&painter, cell, palette(), pressed, 1);
        if (row == hotRow_) {
            painter.setPen(kHotColour);
            painter.drawRect(cell.adjusted(1, 1, -2, -2));
        }
        painter.setPen(row == hotRow_ ? kHotColour : kTextColour);
        const QRect textArea = cell.adjusted(indent + 1 + (pressed ? 1 : 0), pressed ? 1 : 0, 0, 0);
        painter.drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                         texts[row]);
    }
}

void TCommandList::mouseMoveEvent(QMouseEvent* event) {
    const int row = rowAt(int(event->position().y()));
    if (row != hotRow_) {
        hotRow_ = row;
        update();
    }
}

void TCommandList::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        leftDown_ = true;
        pressedRow_ = rowAt(int(event->position().y()));
        update();
    }
}

void TCommandList::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !leftDown_) {
        return;
    }
    leftDown_ = false;
    pressedRow_ = -1;
    update();
    const QPoint at = event->position().toPoint();
    const int row = rect().contains(at) ? rowAt(at.y()) : -1;
    if (row >= 0) {
        emit itemClick(row);
    }
}

void TCommandList::leaveEvent(QEvent*) {
    hotRow_ = -1;
    update();
}
