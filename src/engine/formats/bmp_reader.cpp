/*
 * Answers each BMP read with a failure naming the format.
 */
#include "formats/readers.h"

namespace vellumark {

std::unique_ptr<Graphic> readBmp(const ReaderInput&) {
    failRead("Bmp", QStringLiteral("reader not written yet"));
}

} // namespace vellumark
