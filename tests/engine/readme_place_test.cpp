#include "files/readme_place.h"
#include "fixtures.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vellumark;

namespace {

const QString kInstalled = QStringLiteral("../share/doc/vellumark");

// An install prefix with bin/ and share/doc/vellumark/ and no readme yet.
struct Prefix {
    QTemporaryDir root;

    Prefix() {
        QDir folder(root.path());
        folder.mkpath("bin");
        folder.mkpath("share/doc/vellumark");
    }
    QString bin() const { return root.filePath("bin"); }
    // Puts the readme into a folder of the prefix and returns its path.
    QString put(const QString& folder) const {
        return fixtures::writeFile(root, folder + "/VellumarkReadme.rtf", "{\\rtf1 guide}");
    }
};

} // namespace

TEST(ReadmePlace, BesideTheExecutableComesFirst) {
    Prefix prefix;
    const QString beside = prefix.put("bin");
    prefix.put("share/doc/vellumark");
    EXPECT_EQ(readmeDocumentPlace(prefix.bin(), kInstalled), beside);
}

TEST(ReadmePlace, InstalledDocumentationFolderWhenNothingIsBeside) {
    Prefix prefix;
    const QString installed = prefix.put("share/doc/vellumark");
    // A clean path, without "..", as a viewer's title bar would show it.
    EXPECT_EQ(readmeDocumentPlace(prefix.bin(), kInstalled), installed);
    EXPECT_EQ(readmeDocumentPlace(prefix.bin(), prefix.root.filePath("share/doc/vellumark")),
              installed);
    // A folder under the document's name beside the executable is not the document.
    QDir(prefix.bin()).mkdir("VellumarkReadme.rtf");
    EXPECT_EQ(readmeDocumentPlace(prefix.bin(), kInstalled), installed);
}

TEST(ReadmePlace, EmptyWhenNeitherFolderHoldsIt) {
    Prefix prefix;
    EXPECT_EQ(readmeDocumentPlace(prefix.bin(), kInstalled), QString());
    prefix.put("share/doc");
    prefix.put(".");
    EXPECT_EQ(readmeDocumentPlace(prefix.bin(), kInstalled), QString());
    EXPECT_EQ(readmeDocumentPlace(prefix.bin(), QString()), QString());
}
