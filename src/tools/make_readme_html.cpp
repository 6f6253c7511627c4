// Writes the user's guide as a web page from its RTF source, at build time.
#include "files/readme_html.h"

#include <QFile>
#include <QSaveFile>
#include <cstdio>

// The exit status tells the build what happened: 2 for a wrong call, 1 for a file that cannot be
// read or written, 0 for success.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_readme_html GUIDE.rtf GUIDE.html\n");
        return 2;
    }
    QFile source(QString::fromLocal8Bit(argv[1]));
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s: %s\n", argv[1], qPrintable(source.errorString()));
        return 1;
    }
    const QByteArray html = vellumark::readmeHtmlFromRtf(source.readAll()).toUtf8();
    QSaveFile target(QString::fromLocal8Bit(argv[2]));
    // QSaveFile replaces the target only in commit(), so a failed or short write leaves an earlier
    // page as it was.
    if (!target.open(QIODevice::WriteOnly) || target.write(html) != html.size() ||
        !target.commit()) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[2], qPrintable(target.errorString()));
        return 1;
    }
    return 0;
}
