#include "bench_pictures.h"

#include "picture/memory.h"

#include <algorithm>
#include <cstdint>

namespace bench {

namespace {

// The programs tune the allocator at start; the benchmarks measure them as they run.
const bool kTuned = [] {
    vellumark::keepLargeBuffersForReuse();
    return true;
}();

} // namespace

QImage photoLikePicture(int width, int height) {
    QImage picture(width, height, QImage::Format_BGR888);
    std::uint32_t noise = 0x2545F491u;
    for (int y = 0; y < height; ++y) {
        uchar* line = picture.scanLine(y);
        for (int x = 0; x < width; ++x) {
            // xorshift noise of +-16 over three slow ramps
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            const int grain = int(noise & 31) - 16;
            const int blue = 40 + 160 * y / height;
            const int green = 60 + 120 * (x + y) / (width + height);
            const int red = 200 - 150 * x / width;
            line[3 * x] = uchar(std::clamp(blue + grain, 0, 255));
            line[3 * x + 1] = uchar(std::clamp(green + grain, 0, 255));
            line[3 * x + 2] = uchar(std::clamp(red + grain, 0, 255));
        }
    }
    return picture;
}

const QImage& bigPhoto() {
    static const QImage photo = photoLikePicture(6000, 4000);
    return photo;
}

} // namespace bench
