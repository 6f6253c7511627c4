// Writes the benchmarks' photo-like picture as a binary PPM file, for the comparisons with
// other tools: vellumark_make_photo WIDTH HEIGHT FILE
#include "bench_pictures.h"

#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT FILE.ppm\n", argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    if (width <= 0 || height <= 0 || width > 30000 || height > 30000) {
        std::fprintf(stderr, "the size must be 1 to 30000 each way\n");
        return 2;
    }
    const QImage picture = bench::photoLikePicture(width, height);
    QFile file(QString::fromLocal8Bit(argv[3]));
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", argv[3]);
        return 1;
    }
    file.write(QByteArrayLiteral("P6\n") + QByteArray::number(width) + ' ' +
               QByteArray::number(height) + QByteArrayLiteral("\n255\n"));
    std::vector<char> row(std::size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        const uchar* bgr = picture.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = char(bgr[3 * x + 2]);
            row[3 * x + 1] = char(bgr[3 * x + 1]);
            row[3 * x + 2] = char(bgr[3 * x]);
        }
        if (file.write(row.data(), qint64(row.size())) != qint64(row.size())) {
            std::fprintf(stderr, "cannot write %s\n", argv[3]);
            return 1;
        }
    }
    return 0;
}
