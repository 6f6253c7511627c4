#pragma once

#include <QByteArray>
#include <QString>

namespace vellumark {

// The user's guide as a web page, made from the guide's RTF source, so that the two
// documents say the same. It understands what the guide uses: paragraphs whose size and
// weight make them the title or headings, bold and italic runs, bulleted paragraphs, tables
// with a header row, Unicode escapes and code page 1252 characters. Anything else of RTF is
// passed over and its text kept.
QString readmeHtmlFromRtf(const QByteArray& rtf);

} // namespace vellumark
