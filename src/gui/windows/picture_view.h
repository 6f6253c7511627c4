// The main window's picture control (TImageRect): the working picture in its displayed rectangle.
#pragma once

#include "formats/picture_container.h"
#include "picture/displayed_rect.h"

#include <QImage>
#include <QWidget>
#include <functional>

// The picture control: draws the working picture into its displayed rectangle, without
// smoothing, and nothing else, so the window's background shows around it. A picture with a
// colour profile is shown as sRGB; its own pixels stay as they are.
class TImageRect : public QWidget {
    Q_OBJECT
public:
    TImageRect(const vellumark::PictureContainer* picture, QWidget* parent);

    vellumark::PixelRect DisplayedRect() const;
    vellumark::DisplaySwitches switches; // Proportional on, Stretch and Center off

    // Drops the cached view; call after the picture changed.
    void pictureChanged();

    // Paints over the shown picture (the logo before it is drawn), given where it shows.
    std::function<void(QPainter&, const QRect&)> overlay;

signals:
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void paintPicture(QPainter& painter, const vellumark::Graphic& graphic, const QRect& target);

    const vellumark::PictureContainer* picture_;
    // The picture as shown: scaled to its rectangle and converted from its colour profile to
    // sRGB, kept until the picture, its profile or the rectangle changes.
    QImage shown_;
    qint64 shownKey_ = 0;
    QSize shownSize_;
    QByteArray shownProfile_;
};
