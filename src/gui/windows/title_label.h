// The title label (TMovinglabel) that the user drags over the picture in the main window.
#pragma once

#include "title/title_look.h"

#include <QWidget>

// The title label: a caption of one or more lines over the picture, sized to its text, in
// its parent's font and text colour, on its own background colour unless transparent. Any
// mouse button drags it.
class TMovinglabel : public QWidget {
    Q_OBJECT
public:
    explicit TMovinglabel(QWidget* parent);

    QString Caption() const { return caption_; }
    // Lines are separated by CR LF; the label resizes itself to the new caption.
    void setCaption(const QString& caption);
    QColor Color() const { return color_; }
    void setColor(const QColor& colour);
    bool Transparent() const { return transparent_; }
    void setTransparent(bool transparent);

    // What the label shows, for stamping and for copying the window.
    vellumark::TitleLook look() const;

    bool Moveable = true;

    bool dragging() const { return dragging_; }
    QPoint grabPoint() const { return grab_; }

signals:
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void fitToCaption();

    QString caption_;
    QColor color_ = QColor(252, 205, 235);
    bool transparent_ = true;
    bool dragging_ = false;
    QPoint grab_;
    // A right-button drag opens the command menu where the button comes up, not where it
    // went down.
    bool menuOnRelease_ = false;
};
