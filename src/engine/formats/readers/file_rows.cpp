/*
 * Scatters consecutive file bytes into separately placed rows. On Unix, rows are gathered into
 * batches for preadv, and each batch is repeated until full, with the file offset carried along
 * from one call to the next. Elsewhere it seeks once and reads row by row. On failure, rows
 * already read stay written.
 */
#include "formats/readers/file_rows.h"

#include <algorithm>
#include <span>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/uio.h>
#endif

namespace vellumark {

bool readRowsAt(QFile& file, std::int64_t position, std::int64_t count,
                const std::function<std::uint8_t*(std::int64_t)>& rowAt,
                const std::function<std::int64_t(std::int64_t)>& rowBytes) {
#ifdef Q_OS_UNIX
    // One call takes many rows, each to its own place.
    const int fd = file.handle();
    if (fd < 0) {
        return false;
    }
    // preadv limits the buffers per call, 1024 on Linux, so larger counts go in batches.
    std::vector<iovec> rows(size_t(std::clamp<std::int64_t>(count, 1, 1024)));
    for (std::int64_t first = 0; first < count;) {
        const std::int64_t batch = std::min<std::int64_t>(std::int64_t(rows.size()), count - first);
        for (std::int64_t i = 0; i < batch; ++i) {
            rows[size_t(i)] = {rowAt(first + i), size_t(rowBytes(first + i))};
        }
        std::span<iovec> left(rows.data(), size_t(batch));
        while (!left.empty()) {
            const ssize_t got = preadv(fd, left.data(), int(left.size()), off_t(position));
            // A signal interrupted the call before any bytes arrived, so the same request is
            // repeated.
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return false;
            }
            position += got;
            // A read may stop anywhere, even inside a row. With 100-byte rows and 250 bytes read,
            // two rows are dropped and the third resumes 50 bytes in.
            for (size_t done = size_t(got); done > 0;) {
                if (done >= left.front().iov_len) {
                    done -= left.front().iov_len;
                    left = left.subspan(1);
                } else {
                    left.front().iov_base = static_cast<char*>(left.front().iov_base) + done;
                    left.front().iov_len -= done;
                    done = 0;
                }
            }
        }
        first += batch;
    }
    return true;
#else
    if (!file.seek(position)) {
        return false;
    }
    for (std::int64_t row = 0; row < count; ++row) {
        const qint64 size = rowBytes(row);
        if (file.read(reinterpret_cast<char*>(rowAt(row)), size) != size) {
            return false;
        }
    }
    return true;
#endif
}

} // namespace vellumark
