#include "files/readme_html.h"

#include <QStringList>
#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace vellumark {

namespace {

// Code page 1252: Latin-1 but for 0x80 to 0x9F; the five unused codes stay as they are.
QChar fromWindows1252(unsigned char byte) {
    static constexpr std::array<char16_t, 32> kHigh = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    return byte >= 0x80 && byte < 0xA0 ? QChar(kHigh[byte - 0x80]) : QChar(char16_t(byte));
}

struct CharacterState {
    bool bold = false;
    bool italic = false;
    bool skip = false; // inside a destination whose text is not shown
};

struct Paragraph {
    int fontSize = 24; // half points
    bool centred = false;
    bool keepWithNext = false;
    bool bullet = false; // a negative first-line indent: the bulleted paragraphs
    bool inTable = false;
    QString html;
    QString text;
};

class Converter {
public:
    explicit Converter(const QByteArray& rtf) : rtf_(rtf) {}

    QString run() {
        states_.push_back({});
        while (at_ < rtf_.size()) {
            const char c = rtf_[at_++];
            if (c == '{') {
                states_.push_back(states_.back());
            } else if (c == '}') {
                if (states_.size() > 1) {
                    states_.pop_back();
                }
            } else if (c == '\\') {
                controlWord();
            } else if (c != '\r' && c != '\n') {
                text(QString(fromWindows1252(static_cast<unsigned char>(c))));
            }
        }
        endParagraph();
        closeBlocks();
        return page();
    }

private:
    CharacterState& state() { return states_.back(); }

    void controlWord() {
        if (at_ >= rtf_.size()) {
            return;
        }
        const char first = rtf_[at_];
        if (!std::isalpha(static_cast<unsigned char>(first))) {
            ++at_;
            controlSymbol(first);
            return;
        }
        const qsizetype start = at_;
        while (at_ < rtf_.size() && std::isalpha(static_cast<unsigned char>(rtf_[at_]))) {
            ++at_;
        }
        const QByteArray word = rtf_.mid(start, at_ - start);
        bool hasNumber = false;
        long number = 0;
        const qsizetype numberStart = at_;
        if (at_ < rtf_.size() &&
            (rtf_[at_] == '-' || std::isdigit(static_cast<unsigned char>(rtf_[at_])))) {
            ++at_;
            while (at_ < rtf_.size() && std::isdigit(static_cast<unsigned char>(rtf_[at_]))) {
                ++at_;
            }
            number = rtf_.mid(numberStart, at_ - numberStart).toLong(&hasNumber);
        }
        if (at_ < rtf_.size() && rtf_[at_] == ' ') {
            ++at_; // the delimiter belongs to the word
        }
        apply(word, hasNumber ? number : 1, hasNumber);
    }

    void controlSymbol(char symbol) {
        switch (symbol) {
        case '\\':
        case '{':
        case '}':
            text(QString(QChar::fromLatin1(symbol)));
            break;
        case '~':
            text(QString(QChar(0xA0)));
            break;
        case '*':
            state().skip = true;
            break;
        case '\'':
            if (at_ + 2 <= rtf_.size()) {
                bool ok = false;
                const int code = rtf_.mid(at_, 2).toInt(&ok, 16);
                at_ += 2;
                if (ok) {
                    text(QString(fromWindows1252(static_cast<unsigned char>(code))));
                }
            }
            break;
        default:
            break;
        }
    }

    void apply(const QByteArray& word, long number, bool hasNumber) {
        if (word == "fonttbl" || word == "colortbl" || word == "info" || word == "stylesheet" ||
            word == "pict") {
            state().skip = true;
        } else if (word == "par") {
            endParagraph();
        } else if (word == "pard") {
            paragraph_.centred = false;
            paragraph_.keepWithNext = false;
            paragraph_.bullet = false;
            paragraph_.inTable = false;
        } else if (word == "plain") {
            state().bold = false;
            state().italic = false;
        } else if (word == "b") {
            state().bold = number != 0;
        } else if (word == "i") {
            state().italic = number != 0;
        } else if (word == "fs" && hasNumber) {
            if (paragraph_.text.isEmpty()) {
                paragraph_.fontSize = int(number);
            }
        } else if (word == "qc") {
            paragraph_.centred = true;
        } else if (word == "keepn") {
            paragraph_.keepWithNext = true;
        } else if (word == "fi") {
            paragraph_.bullet = number < 0;
        } else if (word == "intbl") {
            paragraph_.inTable = true;
        } else if (word == "trowd") {
            headerRow_ = false;
        } else if (word == "trhdr") {
            headerRow_ = true;
        } else if (word == "cell") {
            endCell();
        } else if (word == "row") {
            endRow();
        } else if (word == "tab") {
            if (!(paragraph_.bullet && paragraph_.text == QString(QChar(0x2022)))) {
                text(QStringLiteral(" "));
            } else {
                // The bullet and its tab become the list's own marker.
                paragraph_.html.clear();
                paragraph_.text.clear();
                bulletMarked_ = true;
            }
        } else if (word == "u" && hasNumber) {
            text(QString(QChar(char16_t(number < 0 ? number + 65536 : number))));
            at_ = std::min(rtf_.size(), at_ + unicodeSkip_);
        } else if (word == "uc" && hasNumber) {
            unicodeSkip_ = std::max(0L, number);
        } else if (word == "line") {
            text(QStringLiteral("\n"));
        }
    }

    void text(const QString& characters) {
        if (state().skip) {
            return;
        }
        const bool bold = state().bold && !headerRow_;
        const bool italic = state().italic;
        QString& html = paragraph_.html;
        if (bold != openBold_ || italic != openItalic_) {
            html += closingTags();
            if (bold) {
                html += QStringLiteral("<b>");
            }
            if (italic) {
                html += QStringLiteral("<i>");
            }
            openBold_ = bold;
            openItalic_ = italic;
        }
        paragraph_.text += characters;
        html += characters == QStringLiteral("\n") ? QStringLiteral("<br>")
                                                   : characters.toHtmlEscaped();
    }

    QString closingTags() const {
        QString tags;
        if (openItalic_) {
            tags += QStringLiteral("</i>");
        }
        if (openBold_) {
            tags += QStringLiteral("</b>");
        }
        return tags;
    }

    QString takeParagraphHtml() {
        QString html = paragraph_.html + closingTags();
        openBold_ = false;
        openItalic_ = false;
        paragraph_.html.clear();
        paragraph_.text.clear();
        return html.trimmed();
    }

    void endParagraph() {
        if (paragraph_.inTable) {
            // A paragraph inside a cell: the cell ends it.
            cell_ += (cell_.isEmpty() ? QString() : QStringLiteral("<br>")) + takeParagraphHtml();
            return;
        }
        const bool wasBullet = bulletMarked_;
        bulletMarked_ = false;
        if (paragraph_.text.trimmed().isEmpty()) {
            takeParagraphHtml();
            return;
        }
        const Paragraph shape = paragraph_;
        const QString html = takeParagraphHtml();
        if (wasBullet) {
            if (open_ != Block::List) {
                closeBlocks();
                out_ += QStringLiteral("<ul>\n");
                open_ = Block::List;
            }
            out_ += QStringLiteral("<li>%1</li>\n").arg(html);
            return;
        }
        closeBlocks();
        if (shape.fontSize >= 40) {
            title_ = QString(html).remove(QStringLiteral("<b>")).remove(QStringLiteral("</b>"));
            out_ += QStringLiteral("<h1>%1</h1>\n").arg(title_);
        } else if (shape.fontSize >= 28) {
            out_ += QStringLiteral("<h2>%1</h2>\n").arg(stripBold(html));
        } else if (shape.keepWithNext && html.startsWith(QStringLiteral("<b>")) &&
                   html.endsWith(QStringLiteral("</b>"))) {
            out_ += QStringLiteral("<h3>%1</h3>\n").arg(stripBold(html));
        } else if (shape.centred) {
            out_ += QStringLiteral("<p class=\"lead\">%1</p>\n").arg(html);
        } else {
            out_ += QStringLiteral("<p>%1</p>\n").arg(html);
        }
    }

    static QString stripBold(QString html) {
        return html.remove(QStringLiteral("<b>")).remove(QStringLiteral("</b>"));
    }

    void endCell() {
        if (!paragraph_.html.isEmpty()) {
            cell_ += (cell_.isEmpty() ? QString() : QStringLiteral("<br>")) + takeParagraphHtml();
        }
        cells_.append(cell_);
        cell_.clear();
    }

    void endRow() {
        if (open_ != Block::Table) {
            closeBlocks();
            out_ += QStringLiteral("<table>\n");
            open_ = Block::Table;
        }
        const QString tag = headerRow_ ? QStringLiteral("th") : QStringLiteral("td");
        out_ += QStringLiteral("<tr>");
        for (const QString& cell : cells_) {
            out_ += QStringLiteral("<%1>%2</%1>").arg(tag, cell);
        }
        out_ += QStringLiteral("</tr>\n");
        cells_.clear();
        headerRow_ = false;
    }

    void closeBlocks() {
        if (open_ == Block::List) {
            out_ += QStringLiteral("</ul>\n");
        } else if (open_ == Block::Table) {
            out_ += QStringLiteral("</table>\n");
        }
        open_ = Block::None;
    }

    QString page() const {
        return QStringLiteral(
                   "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                   "<title>%1</title>\n<style>\n"
                   "body { font-family: sans-serif; max-width: 46em; margin: 2em auto; "
                   "padding: 0 1em; line-height: 1.45; color: #222; }\n"
                   "h1 { color: #820202; text-align: center; margin-bottom: 0.2em; }\n"
                   "h2 { color: #820202; margin-top: 1.6em; }\n"
                   "p.lead { text-align: center; font-style: italic; }\n"
                   "table { border-collapse: collapse; margin: 0.6em 0; }\n"
                   "th, td { border: 1px solid #a0a0a0; padding: 0.2em 0.5em; "
                   "vertical-align: top; text-align: left; }\n"
                   "th { background: #eee8e8; }\n"
                   "</style>\n</head>\n<body>\n%2</body>\n</html>\n")
            .arg(title_.isEmpty() ? QStringLiteral("Vellumark") : title_, out_);
    }

    enum class Block { None, List, Table };

    const QByteArray& rtf_;
    qsizetype at_ = 0;
    std::vector<CharacterState> states_;
    Paragraph paragraph_;
    bool openBold_ = false;
    bool openItalic_ = false;
    bool bulletMarked_ = false;
    bool headerRow_ = false;
    qsizetype unicodeSkip_ = 1;
    QString cell_;
    QStringList cells_;
    Block open_ = Block::None;
    QString out_;
    QString title_;
};

} // namespace

QString readmeHtmlFromRtf(const QByteArray& rtf) {
    return Converter(rtf).run();
}

} // namespace vellumark
