#pragma once

namespace vellumark {

// Left, top, right, bottom; the right column and the bottom row lie outside.
struct PixelRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    constexpr int width() const { return right - left; }
    constexpr int height() const { return bottom - top; }
    constexpr bool operator==(const PixelRect&) const = default;
};

} // namespace vellumark
