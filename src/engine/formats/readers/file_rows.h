#pragma once

#include <QFile>
#include <cstdint>
#include <functional>

namespace vellumark {

// Reads count rows that follow one another in the file from position straight into their
// places: rowAt(i) is where row i goes, rowBytes(i) how many bytes it has in the file. No
// copy of the file in between, and the file's own position is left alone on Unix. False
// when the file ends early or cannot be read.
bool readRowsAt(QFile& file, std::int64_t position, std::int64_t count,
                const std::function<std::uint8_t*(std::int64_t)>& rowAt,
                const std::function<std::int64_t(std::int64_t)>& rowBytes);

} // namespace vellumark
