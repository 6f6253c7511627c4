// Feeds bytes to the WebP reader and renders what it returns.
#include "reader_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    fuzzing::readAndRender(vellumark::readWebp, {data, size});
    return 0;
}
