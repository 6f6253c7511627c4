#pragma once

#include "title/title_look.h"

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTextStream>

namespace vellumark {
struct Settings;
}

namespace vellumark::batch {

struct BatchState;

// The title as the Text Box memo, the title label and the Menu window's title options hold
// it, with the values a first start without a settings file shows.
struct BatchTitle {
    QString memoText;
    QString caption = QStringLiteral("TITLE LABEL");
    bool labelVisible = false;
    QPoint labelPosition{71, 34};
    QFont font;
    QColor fontColour;
    int charSet = 0; // kept for the settings file; Qt picks glyphs by Unicode
    QColor backColour{244, 244, 244};
    bool transparent = true;
    int decoration = 2; // FontDecor's item index
    int mergeValue = 0; // MergeVal

    BatchTitle();
    // The caption rebuilt from the memo, wrapped as the memo at its first size wraps it.
    void syncCaption();
    TitleLook look() const;
};

// The title font, title text and title options of a settings file (already in the controls'
// ranges), as the program puts them into its windows at start.
void applyTitleSettings(BatchTitle& title, const Settings& settings);

void textStep(BatchState& state, const QStringList& arguments, QTextStream& out);
void labelStep(BatchState& state, const QStringList& arguments, QTextStream& out);
void hideLabelStep(BatchState& state, const QStringList& arguments, QTextStream& out);
void stampStep(BatchState& state, const QStringList& arguments, QTextStream& out);

} // namespace vellumark::batch
