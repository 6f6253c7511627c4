#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

namespace vellumark {

// The title label's caption from the memo's displayed lines: the lines joined, each followed
// by CR LF (a last empty line left out), and every character up to the space trimmed from
// both ends of the whole. Inner blank lines and spaces ending inner lines stay.
QString BuildCaption(const QStringList& displayedLines);

// The caption's lines; only CR LF ends a line.
QStringList captionLines(const QString& caption);

// The paragraphs of a memo text: it breaks at CR LF, lone CR and lone LF.
QStringList memoParagraphs(const QString& text);

// The lines a word-wrapping memo displays for these paragraphs when its text is laid out
// textWidth pixels wide in the given font: a paragraph too long for the width is broken
// where the memo breaks it (at a word boundary, or anywhere in a word longer than the line).
QStringList wrapMemoLines(const QStringList& paragraphs, const QFont& font, qreal textWidth);

// How wide the Text Box memo lays out its text at the window's first size: 397 pixels less
// the memo's frame and margins. The batch tool wraps titles as that memo does.
constexpr int kTextBoxMemoTextWidth = 387;

// The file-name part of a path: everything after the last "\", "/" or ":"; the whole text
// when it holds none.
QString fileNamePart(const QString& path);

} // namespace vellumark
