/*
 * Turns JPEG input away: readJpeg goes straight to failRead and leaves its argument unread.
 */
#include "formats/readers.h"

namespace vellumark {

std::unique_ptr<Graphic> readJpeg(const ReaderInput&) {
    failRead("Jpeg", QStringLiteral("reader not written yet"));
}

} // namespace vellumark
