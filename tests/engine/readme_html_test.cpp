#include "files/readme_html.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace vellumark;

namespace {

// The page's body between <body> and </body>, lines joined.
QString bodyOf(const QString& page) {
    const qsizetype start = page.indexOf("<body>\n") + 7;
    return page.mid(start, page.indexOf("</body>") - start).remove(u'\n');
}

QString paragraph(const char* inner) {
    return QStringLiteral("\\pard\\plain\\sb0\\sa120\\f0\\fs20 %1\\par\n")
        .arg(QLatin1String(inner));
}

} // namespace

TEST(ReadmeHtml, TurnsTheGuidesParagraphKindsIntoTheirElements) {
    const struct {
        QString rtf;
        QString html;
    } cases[] = {
        {"\\pard\\plain\\qc\\fs52\\b\\cf1 Vellumark\\par", "<h1>Vellumark</h1>"},
        {"\\pard\\plain\\qc\\fs22\\i A labeller.\\par", "<p class=\"lead\"><i>A labeller.</i></p>"},
        {"\\pard\\plain\\keepn\\fs30\\b\\cf1 What it does\\par", "<h2>What it does</h2>"},
        {"\\pard\\plain\\keepn\\fs22\\b Main window\\par", "<h3>Main window</h3>"},
        {paragraph("Plain, {\\b bold} and {\\i slanted} text."),
         "<p>Plain, <b>bold</b> and <i>slanted</i> text.</p>"},
        {paragraph("Escapes: \\{ \\} \\\\ and 5 \\u215? 3, caf\\'e9, \\'93quoted\\'94 <&>"),
         "<p>Escapes: { } \\ and 5 \u00D7 3, caf\u00E9, \u201Cquoted\u201D &lt;&amp;&gt;</p>"},
        {"\\pard\\plain\\fi-240\\li480\\fs20 \\u8226?\\tab First\\par"
         "\\pard\\plain\\fi-240\\li480\\fs20 \\u8226?\\tab {\\b Second}\\par" +
             paragraph("After."),
         "<ul><li>First</li><li><b>Second</b></li></ul><p>After.</p>"},
        {"\\trowd\\trhdr\\cellx100\\cellx200"
         "\\pard\\plain\\intbl\\fs19 \\b Command\\cell\\pard\\plain\\intbl\\fs19 \\b Key\\cell\\row"
         "\\trowd\\cellx100\\cellx200"
         "\\pard\\plain\\intbl\\fs19 Load\\cell\\pard\\plain\\intbl\\fs19 Ctrl+I\\cell\\row" +
             paragraph("Next."),
         "<table><tr><th>Command</th><th>Key</th></tr><tr><td>Load</td><td>Ctrl+I</td></tr>"
         "</table><p>Next.</p>"},
        // Tables of fonts and colours, the document's information and unknown destinations
        // show nothing.
        {"{\\fonttbl{\\f0\\fswiss Sans;}}{\\colortbl;\\red1\\green2\\blue3;}{\\info{\\title T}}"
         "{\\*\\generator x;}" +
             paragraph("Only this."),
         "<p>Only this.</p>"},
    };
    for (const auto& c : cases) {
        const QString rtf = "{\\rtf1\\ansi\\uc1 " + c.rtf + "}";
        EXPECT_EQ(bodyOf(readmeHtmlFromRtf(rtf.toLatin1())), c.html) << c.rtf.toStdString();
    }
}

TEST(ReadmeHtml, TheGuidesPageKeepsEveryHeadingAndLeaksNoRtf) {
    QFile source(QStringLiteral(VELLUMARK_README_DOCUMENT));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray rtf = source.readAll();
    const QString page = readmeHtmlFromRtf(rtf);
    EXPECT_TRUE(page.contains("<title>Vellumark</title>"));
    const QString body = bodyOf(page);
    EXPECT_FALSE(body.contains(u'\\')) << "a control word leaked";
    // Braces the guide escapes are its text (the title placeholders); any other is a leaked group.
    EXPECT_EQ(body.count(u'{'), QString::fromLatin1(rtf).count("\\{"));
    EXPECT_EQ(body.count(u'}'), QString::fromLatin1(rtf).count("\\}"));
    // As many headings and table rows as the document has.
    EXPECT_EQ(body.count("<h2>"), QString::fromLatin1(rtf).count("\\fs30\\b"));
    EXPECT_EQ(body.count("<tr>"), QString::fromLatin1(rtf).count("\\row"));
    EXPECT_EQ(body.count("<li>"), QString::fromLatin1(rtf).count("\\u8226?\\tab"));
    EXPECT_EQ(body.count("<p>") + body.count("<p class") + body.count("<h") + body.count("<li>") +
                  body.count("<td>") + body.count("<th>"),
              body.count("</p>") + body.count("</h1>") + body.count("</h2>") + body.count("</h3>") +
                  body.count("</li>") + body.count("</td>") + body.count("</th>"));
}
