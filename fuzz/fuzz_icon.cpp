// Feeds bytes to the icon and animated cursor readers: the first byte picks the reader, the
// rest is the file.
#include "reader_target.h"

#include <array>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static constexpr std::array<vellumark::ReadPicture, 2> kReaders = {vellumark::readIco,
                                                                       vellumark::readAni};
    if (size < 1) {
        return 0;
    }
    fuzzing::readAndRender(kReaders[data[0] % kReaders.size()], {data + 1, size - 1});
    return 0;
}
