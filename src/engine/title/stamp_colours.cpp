#include "title/stamp_colours.h"

#include "formats/picture_container.h"

namespace vellumark {

TitleColours stampColours(const TitleLook& look, const PictureContainer& picture,
                          const QRect& box) {
    QColor beneath;
    if (look.style.autoColour && look.transparent) {
        if (const QImage* bitmap = picture.bitmap()) {
            beneath = meanColour(*bitmap, box);
        }
    }
    return titleColours(look, beneath);
}

QImage logoPixelsFor(const QImage& logo, const PictureContainer&) {
    return logo;
}

} // namespace vellumark
