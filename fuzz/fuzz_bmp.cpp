// Feeds bytes to the bitmap reader, whole and as an open file, and renders what it returns.
#include "reader_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    fuzzing::readAndRender(vellumark::readBmp, {data, size});
    fuzzing::readOpenFileAndRender(vellumark::readBmpFile, {data, size});
    return 0;
}
