#pragma once

#include <mutex>

namespace vellumark {

// Held around every use of Exiv2. The library keeps state of its own (the XMP toolkit and
// its namespaces, the log level) that folder runs' threads would otherwise share unguarded;
// the first guard starts the XMP toolkit and silences the library's messages on standard
// error, where a damaged block would otherwise be reported for every picture.
class Exiv2Guard {
public:
    Exiv2Guard();

private:
    std::unique_lock<std::recursive_mutex> lock_;
};

} // namespace vellumark
