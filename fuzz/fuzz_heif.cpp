// Feeds bytes to the HEIF and AVIF reader and renders what it returns.
#include "reader_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    fuzzing::readAndRender(vellumark::readHeif, {data, size});
    return 0;
}
