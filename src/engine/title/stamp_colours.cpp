#include "title/stamp_colours.h"

#include "formats/picture_container.h"
#include "picture/colour_management.h"

namespace vellumark {

TitleColours stampColours(const TitleLook& look, const PictureContainer& picture,
                          const QRect& box) {
    QColor beneath;
    if (look.style.autoColour && look.transparent) {
        if (const QImage* bitmap = picture.bitmap()) {
            beneath = meanColour(*bitmap, box);
        }
    }
    // Chosen as sRGB colours; drawn as the values that show as them in the picture's profile.
    TitleColours colours = titleColours(look, beneath);
    const QByteArray& profile = picture.photoDetails().icc;
    colours.text = srgbColourInProfile(colours.text, profile);
    colours.outline = srgbColourInProfile(colours.outline, profile);
    colours.shadow = srgbColourInProfile(colours.shadow, profile);
    colours.back = srgbColourInProfile(colours.back, profile);
    return colours;
}

QImage logoPixelsFor(const QImage& logo, const PictureContainer& picture) {
    // Read as sRGB; drawn as the values that show as it in the picture's profile, like the
    // title's colours.
    return srgbImageInProfile(logo, picture.photoDetails().icc);
}

} // namespace vellumark
