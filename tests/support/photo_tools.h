#pragma once
// Fixtures of today's picture formats, made at test time with Debian's own encoders, and the
// photo details (an EXIF block and a colour profile) built from their published layouts.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

namespace fixtures {

// The tool's full path, or empty when it is not installed.
QString findTool(const char* name);

// Runs the tool and waits for it; false (with its output in `log`) when it fails.
bool runTool(const char* name, const QStringList& arguments, QString* log = nullptr);

QByteArray readWholeFile(const QString& path);

// A display RGB profile (ICC version 2: sRGB primaries, gamma 2.2) whose description is
// `description`, so that two profiles can be told apart.
QByteArray iccProfile(const char* description);

// A little-endian TIFF-structured EXIF block: IFD0 with the orientation, and an EXIF IFD with
// the date of taking ("YYYY:MM:DD hh:mm:ss").
QByteArray exifBlock(int orientation, const char* dateTaken);

// The largest difference of one channel between two pictures of the same size (their RGB,
// alpha ignored); -1 when the sizes differ.
int maxChannelDifference(const QImage& a, const QImage& b);

} // namespace fixtures

// Skips the test when a tool that setup-deps.sh installs is missing.
#define REQUIRE_TOOL(name)                                                                         \
    do {                                                                                           \
        if (fixtures::findTool(name).isEmpty()) {                                                  \
            GTEST_SKIP() << name << " is not installed (scripts/setup-deps.sh installs it)";       \
        }                                                                                          \
    } while (false)
