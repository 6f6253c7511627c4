// The first byte picks the reader (RLA, Photo CD, Dr. Halo CUT, Paint Shop Pro), the rest is
// the file; what the reader returns is rendered.
#include "reader_target.h"

#include <array>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    constexpr std::array<vellumark::ReadPicture, 4> kReaders = {
        vellumark::readRla, vellumark::readPcd, vellumark::readCut, vellumark::readPsp};
    fuzzing::readAndRender(kReaders[data[0] % kReaders.size()], {data + 1, size - 1});
    return 0;
}
