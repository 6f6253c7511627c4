#pragma once

#include <QString>
#include <cstdint>
#include <span>

namespace vellumark {

// The extension (lower case, no dot) of the format whose signature the bytes start with, or
// an empty string when they start with none that the program knows. Only formats with a
// signature that other data hardly ever starts with are recognised.
QString extensionForSignature(std::span<const std::uint8_t> bytes);

} // namespace vellumark
