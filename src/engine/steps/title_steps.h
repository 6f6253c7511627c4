#pragma once

#include "title/label_anchor.h"
#include "title/title_look.h"

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <optional>

namespace vellumark {
struct Settings;
}

namespace vellumark::steps {

struct StepState;

// The title as the Text Box memo, the title label and the Menu window's title options hold
// it, with the values a first start without a settings file shows.
struct StepTitle {
    QString memoText;
    QString caption = QStringLiteral("TITLE LABEL");
    bool labelVisible = false;
    QPoint labelPosition{71, 34};
    // Set by label-at: the label keeps its corner as the text, font or picture changes.
    std::optional<LabelAnchor> anchor;
    QFont font;
    QColor fontColour;
    int charSet = 0; // kept for the settings file; Qt picks glyphs by Unicode
    QColor backColour{244, 244, 244};
    bool transparent = true;
    int decoration = 2; // FontDecor's item index
    int mergeValue = 0; // MergeVal

    StepTitle();
    // The caption rebuilt from the memo, wrapped as the memo at its first size wraps it.
    void syncCaption();
    TitleLook look() const;
};

// The caption with its placeholders filled from the picture: in a folder run from what the
// run knows of it, else from the working picture. Names it does not know stay as typed.
QString shownCaption(const StepState& state);
// The title's look with the caption as shownCaption gives it.
TitleLook shownLook(const StepState& state);

// The label's top-left over the client area: where it was put, or where its anchor holds it
// for the picture as it is now.
QPoint labelTopLeft(const StepState& state);

// The title font, title text and title options of a settings file (already in the controls'
// ranges), as the program puts them into its windows at start.
void applyTitleSettings(StepTitle& title, const Settings& settings);

void textStep(StepState& state, const QStringList& arguments, QTextStream& out);
void labelStep(StepState& state, const QStringList& arguments, QTextStream& out);
void labelAtStep(StepState& state, const QStringList& arguments, QTextStream& out);
void hideLabelStep(StepState& state, const QStringList& arguments, QTextStream& out);
void stampStep(StepState& state, const QStringList& arguments, QTextStream& out);

} // namespace vellumark::steps
