#pragma once

#include "formats/graphic.h"

#include <cstdint>
#include <memory>
#include <span>

namespace vellumark {

// Decodes the first image of a TIFF file held in memory. Failures name formatName, so a TIFF
// preview inside another file reports that file's format.
std::unique_ptr<Graphic> decodeTiff(std::span<const std::uint8_t> bytes, const char* formatName,
                                    GraphicKind kind);

} // namespace vellumark
