#pragma once

#include <QImage>
#include <cstdint>
#include <span>

namespace vellumark {

// The largest and, among those, deepest image of an icon or cursor file, as Format_ARGB32.
// Its entries are device-independent bitmaps with an AND mask (a set bit is transparent) or
// PNG pictures. Failures name formatName, so that files that embed icons can use it too.
QImage decodeIconFile(const char* formatName, std::span<const std::uint8_t> bytes);

} // namespace vellumark
