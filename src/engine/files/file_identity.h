#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace vellumark {

// A file as the file system knows it: two paths name the same file when their identities
// are equal, whatever their spelling, letter case, links or hard links.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of what the path names, symbolic links followed; none when nothing is there.
std::optional<FileIdentity> fileIdentity(const QString& path);

// True when both paths exist and name the same file.
bool isSameFile(const QString& first, const QString& second);

} // namespace vellumark
