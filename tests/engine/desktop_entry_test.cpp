// The desktop entry's MimeType list against the formats the program reads, through the
// shared MIME database's file name patterns, which is how a file manager matches them.
#include "formats/format_table.h"

#include <QFile>
#include <QMap>
#include <QSet>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

using namespace vellumark;

namespace {

struct MimeDatabase {
    QMap<QString, QSet<QString>> extensionsOfType; // canonical type -> "*.ext" globs, lowered
};

MimeDatabase readMimeDatabase(const QString& path) {
    MimeDatabase database;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return database;
    }
    QXmlStreamReader xml(&file);
    QString type;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        const auto attributes = xml.attributes();
        if (xml.name() == u"mime-type") {
            type = attributes.value("type").toString();
            database.extensionsOfType[type];
        } else if (xml.name() == u"glob") {
            const QString pattern = attributes.value("pattern").toString().toLower();
            if (pattern.startsWith(u"*.") && !pattern.mid(2).contains(u'*')) {
                database.extensionsOfType[type].insert(pattern.mid(2));
            }
        }
    }
    return database;
}

QStringList desktopEntryMimeTypes() {
    QFile file(QStringLiteral(VELLUMARK_DESKTOP_ENTRY));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        ADD_FAILURE() << "cannot read " << VELLUMARK_DESKTOP_ENTRY;
        return {};
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("MimeType=")) {
            return QString::fromUtf8(line.mid(9)).split(u';', Qt::SkipEmptyParts);
        }
    }
    ADD_FAILURE() << "no MimeType= line";
    return {};
}

QSet<QString> readableExtensions() {
    QSet<QString> extensions;
    for (const FormatRegistration& registration : formatTable()) {
        if (registration.read) {
            extensions.insert(QString::fromLatin1(registration.extension));
        }
    }
    return extensions;
}

class DesktopEntry : public ::testing::Test {
protected:
    void SetUp() override {
        const QString path = QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                                    "mime/packages/freedesktop.org.xml");
        database = readMimeDatabase(path);
        if (database.extensionsOfType.isEmpty()) {
            GTEST_SKIP() << "no shared MIME database (Debian package shared-mime-info)";
        }
        declared = desktopEntryMimeTypes();
        ASSERT_FALSE(declared.isEmpty());
    }

    MimeDatabase database;
    QStringList declared;
    const QSet<QString> readable = readableExtensions();
};

} // namespace

TEST_F(DesktopEntry, DeclaresOnlyKnownTypesOfFilesTheProgramReads) {
    for (const QString& type : declared) {
        // An alias or a made-up name matches no file in a file manager.
        if (!database.extensionsOfType.contains(type)) {
            ADD_FAILURE() << type.toStdString() << " is not a type of the MIME database";
            continue;
        }
        EXPECT_TRUE(database.extensionsOfType[type].intersects(readable))
            << type.toStdString() << " names no extension the program reads";
        EXPECT_EQ(declared.count(type), 1) << type.toStdString();
    }
}

TEST_F(DesktopEntry, CoversEveryReadExtensionTheDatabaseKnows) {
    for (const QString& extension : readable) {
        QStringList types;
        for (auto it = database.extensionsOfType.cbegin(); it != database.extensionsOfType.cend();
             ++it) {
            if (it.value().contains(extension)) {
                types.append(it.key());
            }
        }
        if (types.isEmpty()) {
            continue; // no type of its own (rla, cut, psp, ...): nothing to declare
        }
        bool covered = false;
        for (const QString& type : types) {
            covered = covered || declared.contains(type);
        }
        EXPECT_TRUE(covered) << "." << extension.toStdString() << " files ("
                             << types.join(", ").toStdString() << ") are not declared";
    }
}
