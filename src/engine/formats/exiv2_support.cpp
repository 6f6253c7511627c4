#include "formats/exiv2_support.h"

#include <string>

#include <exiv2/error.hpp>

namespace vellumark {

namespace {

std::recursive_mutex& exiv2Mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

void lockToolkit(void*, bool lock) {
    if (lock) {
        exiv2Mutex().lock();
    } else {
        exiv2Mutex().unlock();
    }
}

bool toolkitStarted() {
    // A static's initialisation runs once even when threads race to it, which Exiv2's own
    // initialize() does not promise.
    static const bool started = [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::LogMsg::setHandler(nullptr);
        return Exiv2::XmpParser::initialize(lockToolkit, nullptr);
    }();
    return started;
}

} // namespace

std::unique_lock<std::recursive_mutex> lockExiv2() {
    toolkitStarted();
    return std::unique_lock<std::recursive_mutex>(exiv2Mutex());
}

std::optional<Exiv2::XmpData> decodeXmp(const QByteArray& packet) {
    const auto lock = lockExiv2();
    if (!toolkitStarted()) {
        return std::nullopt;
    }
    try {
        Exiv2::XmpData properties;
        if (Exiv2::XmpParser::decode(
                properties, std::string(packet.constData(), std::size_t(packet.size()))) != 0) {
            return std::nullopt;
        }
        properties.usePacket(false); // what is written is what the properties have become
        return properties;
    } catch (...) { // the toolkit's own error type is not a std::exception
        return std::nullopt;
    }
}

QByteArray encodeXmp(const Exiv2::XmpData& properties) {
    const auto lock = lockExiv2();
    if (properties.empty() || !toolkitStarted()) {
        return {};
    }
    try {
        Exiv2::XmpData copy = properties;
        copy.usePacket(false);
        std::string packet;
        if (Exiv2::XmpParser::encode(packet, copy, Exiv2::XmpParser::useCompactFormat, 0) != 0) {
            return {};
        }
        return QByteArray(packet.data(), qsizetype(packet.size()));
    } catch (...) {
        return {};
    }
}

} // namespace vellumark
