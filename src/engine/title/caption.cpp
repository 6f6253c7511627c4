#include "title/caption.h"

#include <QTextLayout>
#include <QTextOption>

namespace vellumark {

namespace {

const QString kLineBreak = QStringLiteral("\r\n");

bool isBlank(QChar character) {
    return character.unicode() <= 32;
}

} // namespace

QString BuildCaption(const QStringList& displayedLines) {
    qsizetype count = displayedLines.size();
    if (count > 0 && displayedLines.last().isEmpty()) {
        --count;
    }
    QString joined;
    for (qsizetype i = 0; i < count; ++i) {
        joined += displayedLines[i];
        joined += kLineBreak;
    }
    qsizetype start = 0;
    qsizetype end = joined.size();
    while (start < end && isBlank(joined[start])) {
        ++start;
    }
    while (end > start && isBlank(joined[end - 1])) {
        --end;
    }
    return joined.mid(start, end - start);
}

QStringList captionLines(const QString& caption) {
    return caption.split(kLineBreak);
}

QStringList memoParagraphs(const QString& text) {
    QStringList paragraphs;
    QString current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar character = text[i];
        if (character == u'\r' || character == u'\n') {
            paragraphs.append(current);
            current.clear();
            if (character == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
                ++i;
            }
        } else {
            current += character;
        }
    }
    paragraphs.append(current);
    return paragraphs;
}

QStringList wrapMemoLines(const QStringList& paragraphs, const QFont& font, qreal textWidth) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QStringList lines;
    for (const QString& paragraph : paragraphs) {
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        layout.beginLayout();
        bool any = false;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(textWidth);
            lines.append(paragraph.mid(line.textStart(), line.textLength()));
            any = true;
        }
        layout.endLayout();
        if (!any) {
            lines.append(QString());
        }
    }
    return lines;
}

QString fileNamePart(const QString& path) {
    const qsizetype cut =
        qMax(qMax(path.lastIndexOf(u'\\'), path.lastIndexOf(u'/')), path.lastIndexOf(u':'));
    return path.mid(cut + 1);
}

} // namespace vellumark
