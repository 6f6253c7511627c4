#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <optional>
#include <vector>

namespace vellumark {

// A profile (INI) file held in memory: "[section]" headers and "key=value" lines. Section and
// key names match without regard to case. Writing a key replaces its line in place, or adds
// it at the end of its section, or adds the section at the end of the file; every other line
// keeps its bytes and its line ending. New lines end in CR LF. Text is UTF-8.
class IniFile {
public:
    IniFile() = default;
    // Parses file bytes; anything that is not a section or key line is kept as it is.
    explicit IniFile(const QByteArray& bytes);

    // Reads a file; a file that is missing or cannot be read gives an empty profile.
    static IniFile load(const QString& path);

    // The value of the first such key in the first such section, spaces around it removed,
    // whole however long; nothing when the section or key is missing.
    std::optional<QString> value(QStringView section, QStringView key) const;

    // Line breaks in the value would end the line, so they are stored as spaces.
    void setValue(QStringView section, QStringView key, const QString& value);

    QByteArray bytes() const;

    // Writes the whole file through a temporary file that then replaces it, so that the old
    // file stays whole when the write fails. Creates the folder when missing. False on
    // failure.
    bool save(const QString& path) const;

private:
    struct Line {
        QByteArray text;   // without its line ending
        QByteArray ending; // "\r\n", "\n", or empty for a last line without one
    };
    struct SectionSpan {
        size_t header; // index of the header line
        size_t end;    // one past the last line that belongs to it
    };

    std::optional<SectionSpan> findSection(QStringView section) const;
    std::optional<size_t> findKey(const SectionSpan& span, QStringView key) const;

    std::vector<Line> lines_;
};

} // namespace vellumark
