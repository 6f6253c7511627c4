#pragma once

#include <QColor>
#include <cstdint>

namespace vellumark {

// A colour value as the settings file and the option fields store it: red in the lowest
// byte, then green, then blue. A value with the high byte set names a system colour.
struct Colour {
    std::uint32_t value = 0;

    static constexpr Colour fromRgb(int red, int green, int blue) {
        return Colour{std::uint32_t(red & 0xFF) | (std::uint32_t(green & 0xFF) << 8) |
                      (std::uint32_t(blue & 0xFF) << 16)};
    }
    constexpr int red() const { return int(value & 0xFF); }
    constexpr int green() const { return int((value >> 8) & 0xFF); }
    constexpr int blue() const { return int((value >> 16) & 0xFF); }
    constexpr bool isSystemColour() const { return (value & 0xFF000000u) != 0; }
    constexpr bool operator==(const Colour&) const = default;

    // System colours resolve to fixed values here; there is no platform colour scheme to ask.
    QColor toQColor() const;
    static Colour fromQColor(const QColor& colour);
};

} // namespace vellumark
