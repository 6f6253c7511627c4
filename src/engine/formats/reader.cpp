/*
 * Turns a reader's complaint into an Error and puts declared sizes through two tests, so that only
 * a size passing both reaches declarePictureSize.
 */
#include "formats/reader.h"

#include "error.h"
#include "picture/memory_budget.h"

namespace vellumark {

void failRead(const char* formatName, const QString& problem) {
    throw Error(QStringLiteral("%1: %2").arg(QString::fromLatin1(formatName), problem));
}

void checkPictureSize(const char* formatName, std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) {
        failRead(formatName, QStringLiteral("invalid picture size %1 x %2").arg(width).arg(height));
    }
    // Testing each side first keeps the product at or below 2^56, so it cannot overflow; 16384 x
    // 16384 just passes, 16385 x 16384 fails.
    if (width > kMaxPicturePixels || height > kMaxPicturePixels ||
        width * height > kMaxPicturePixels) {
        failRead(formatName, QStringLiteral("picture of %1 x %2 pixels is too large to open")
                                 .arg(width)
                                 .arg(height));
    }
    // A folder run keeps the pictures at work within its memory budget.
    declarePictureSize(formatName, width, height);
}

} // namespace vellumark
