/*
 * Answers a GIF read request with a read failure, leaving the input unexamined.
 */
#include "formats/readers.h"

namespace vellumark {

std::unique_ptr<Graphic> readGif(const ReaderInput&) {
    failRead("Gif", QStringLiteral("reader not written yet"));
}

} // namespace vellumark
