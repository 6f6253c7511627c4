#pragma once

#include "title/label_anchor.h"

#include <QImage>
#include <QMutex>
#include <QString>
#include <map>
#include <optional>

class QPainter;

namespace vellumark {

class Workbench;

// Where and how a logo is drawn into a picture, in the picture's own pixels: its corner and
// offsets as label-at takes them (a percent is of the picture's shorter side), its width
// (pixels, or a percent of the picture's width; its own width when neither) and opacity.
struct LogoPlacement {
    LabelAnchor anchor{LabelCorner::BottomRight, 0, 0, std::nullopt, std::nullopt};
    std::optional<int> widthPixels;
    std::optional<double> widthPercent;
    int opacity = 100;

    bool operator==(const LogoPlacement&) const = default;
};

// A logo's size as the logo step takes it: "200" pixels or "12%" of the picture's width.
// False for anything else, or a size of 0.
bool parseLogoSize(const QString& text, LogoPlacement& placement);
// An opacity from 0 to 100; false for anything else.
bool parseLogoOpacity(const QString& text, int& opacity);

// Reads a logo: any picture the program reads, its alpha kept (a PNG's transparency),
// as premultiplied 32-bit pixels. Throws Error with the reader's message.
QImage readLogo(const QString& path);

// The rectangle the logo takes in a picture of pictureSize: its width as placed, its height
// in proportion.
QRect logoRect(QSize logoSize, QSize pictureSize, const LogoPlacement& placement);

// Draws the logo into the working picture, source over, smoothly scaled, at the opacity, one
// step like a stamp: the step-back copy holds the picture before it. A logo larger than the
// picture is refused with Error and changes nothing; an empty picture takes nothing.
void DrawLogo(Workbench& workbench, const QImage& logo, const LogoPlacement& placement);

// Paints the logo as DrawLogo would over a picture shown in displayed, for the window's
// preview; scale is the picture's width over the displayed width.
void paintLogoPreview(QPainter& painter, const QImage& logo, QSize pictureSize,
                      const QRect& displayed, const LogoPlacement& placement);

// Logos read once and shared by every picture of a folder run, whichever thread asks first.
class LogoCache {
public:
    // The logo at path, read on the first request; a failed read fails each request alike.
    QImage logo(const QString& path);

private:
    struct Entry {
        QImage image;
        QString error;
    };
    QMutex mutex_;
    std::map<QString, Entry> entries_;
};

} // namespace vellumark
