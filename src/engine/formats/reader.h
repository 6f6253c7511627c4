#pragma once

#include "formats/graphic.h"

#include <QString>

class QFile;
#include <cstdint>
#include <memory>
#include <span>

namespace vellumark {

// What a reader is given: the whole file and, for readers that look for companion files,
// its path. A reader turns the bytes into a graphic or throws Error with a message that
// names the format and the problem. It never reads outside bytes and has no global state.
struct ReaderInput {
    std::span<const std::uint8_t> bytes;
    QString path;
};

using ReadPicture = std::unique_ptr<Graphic> (*)(const ReaderInput& input);

// A reader that takes an open file and reads only what it needs, for big files whose
// pixels can go straight into the picture. It returns null for a file it leaves to the
// whole-file reader, which also gives the messages for bad files.
using ReadOpenFile = std::unique_ptr<Graphic> (*)(QFile& file, const QString& path);

// The largest picture any reader decodes: width times height at most 2^28 pixels.
constexpr std::int64_t kMaxPicturePixels = std::int64_t(1) << 28;

// Throws Error("<format>: ...") when a declared size is empty or too large to decode.
// Call before allocating anything for the pixels: in a folder run this is also where the
// picture waits for room in the run's memory budget.
void checkPictureSize(const char* formatName, std::int64_t width, std::int64_t height);

// Throws Error("<format>: <problem>"), the readers' one way to fail.
[[noreturn]] void failRead(const char* formatName, const QString& problem);

} // namespace vellumark
