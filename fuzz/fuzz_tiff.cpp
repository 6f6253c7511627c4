// Feeds bytes to the TIFF reader, whole and as an open file, and to the EPS reader, whose
// preview is a TIFF, and renders what they return.
#include "reader_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    fuzzing::readAndRender(vellumark::readTiff, {data, size});
    fuzzing::readOpenFileAndRender(vellumark::readTiffFile, {data, size});
    fuzzing::readAndRender(vellumark::readEps, {data, size});
    return 0;
}
