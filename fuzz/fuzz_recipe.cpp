// Feeds bytes to the recipe parser as a recipe file's text, to the title's placeholders as a
// title, to the date-of-taking reader as a kept EXIF block and to the photo's fields as its
// XMP packet and IPTC datasets: all read what other people's files hold.
#include "error.h"
#include "formats/photo_fields.h"
#include "steps/placeholders.h"
#include "steps/recipe.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        vellumark::steps::parseRecipe(QString::fromUtf8(bytes), QStringLiteral("fuzz.recipe"));
    } catch (const vellumark::Error&) {
    }
    const QString text = QString::fromUtf8(bytes);
    vellumark::steps::fillTextPlaceholders(text, {});
    vellumark::steps::keepPlaceholdersWhole(text.split(u'\n'));
    try {
        vellumark::steps::checkTextPlaceholders(text);
    } catch (const vellumark::Error&) {
    }
    vellumark::PhotoDetails details;
    details.xmp = bytes;
    details.iptc = bytes;
    vellumark::readPhotoFields(details);
    // A path that does not exist: a block that yields no date falls back to nothing more.
    vellumark::steps::dateOfTaking(QStringLiteral("/nonexistent/fuzz.jpg"), bytes);
    return 0;
}
