#pragma once

#include <QStringList>
#include <QWidget>

// The Menu window's strip of 22 rows that repeats the command menu. Rows share the height
// equally (the remainder goes to the last); a click reports the row under the pointer when
// the left button comes up.
class TCommandList : public QWidget {
    Q_OBJECT
public:
    explicit TCommandList(QWidget* parent);

    static const QStringList& rowTexts();
    int rowHeight() const;
    // The row at a vertical position in the strip, or -1 below the last row.
    int rowAt(int y) const;

signals:
    void itemClick(int row);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QRect rowRect(int row) const;

    int hotRow_ = -1;
    int pressedRow_ = -1;
    bool leftDown_ = false;
};
