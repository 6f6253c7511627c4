/*
 * Throws Error through failRead on every call, without looking at the input.
 */
#include "formats/readers.h"

namespace vellumark {

std::unique_ptr<Graphic> readPng(const ReaderInput&) {
    failRead("Png", QStringLiteral("reader not written yet"));
}

} // namespace vellumark
