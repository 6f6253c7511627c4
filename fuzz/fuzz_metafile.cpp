// Feeds bytes to the metafile reader and plays the records it accepts, as a load would.
#include "reader_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    fuzzing::readAndRender(vellumark::readMetafile, {data, size});
    return 0;
}
