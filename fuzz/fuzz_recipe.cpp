// Feeds bytes to the recipe parser as a recipe file's text, and to the date-of-taking reader
// as a kept EXIF block: both read what other people's files hold.
#include "error.h"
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
    // A path that does not exist: a block that yields no date falls back to nothing more.
    vellumark::steps::dateOfTaking(QStringLiteral("/nonexistent/fuzz.jpg"), bytes);
    return 0;
}
