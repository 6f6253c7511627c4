#pragma once

#include <QLabel>

// The title label: a label over the picture that the mouse drags.
class TMovinglabel : public QLabel {
    Q_OBJECT
public:
    explicit TMovinglabel(QWidget* parent);

    bool Moveable = true;

signals:
    void doubleClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    bool dragging_ = false;
    QPoint grab_;
};
