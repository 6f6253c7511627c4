#pragma once

#include "settings/settings.h"

#include <QSize>
#include <QString>
#include <QStringList>
#include <vector>

namespace vellumark::steps {

// The `set` steps that give a working picture these option values, one list of words each.
std::vector<QStringList> settingSteps(const Settings& settings);

// What the gui did to the working picture since it was loaded (or pasted, or captured), as
// steps a recipe replays: each command with the option values, text, label and client area
// it ran with, written only where they changed.
class StepRecord {
public:
    // A new picture: the record starts again from these options and client area.
    void restart(const Settings& settings, QSize client);

    // The state a command ran in. labelWords is the label as a step ("label-at ..." or
    // "hide-label"), for the commands that draw it; empty for the others.
    struct Context {
        Settings settings;
        QSize client;
        QStringList labelWords;
        // The picture was shown at its own size: other pictures are too (`fit`), so that a
        // stamp is not refused on a larger one.
        bool fitsPicture = false;
    };
    // One command that changed the picture, as its step's words; savesStepBack when it
    // copied the picture to the step-back copy first.
    void add(const QStringList& commandWords, const Context& context, bool savesStepBack = true);
    // Step Back One: the picture goes back to before the last command that saved a step-back
    // copy, so that command and any after it are taken back. A second one in a row takes
    // nothing more, as the picture it brings back is the same.
    void takeBackLast();

    bool isEmpty() const { return commands_.empty(); }
    // Every step in order, the starting options and client area first.
    std::vector<QStringList> steps() const;
    // The recipe file's text.
    QString recipeText() const;
    // The commands in plain words, one a line, for the user to read.
    QStringList plainWords() const;

private:
    struct Command {
        std::vector<QStringList> before; // options, text, label and client area it needed
        QStringList words;
        Settings settingsAfter;
        QSize clientAfter;
        QStringList labelAfter;
        bool savesStepBack = true;
    };
    Settings startSettings_;
    QSize startClient_;
    std::vector<Command> commands_;
    bool tookBack_ = false;
};

// A step's words in plain words ("Stamp the title", "Label at bottom-right, 24 x 24 in").
QString describeStep(const QStringList& words);

} // namespace vellumark::steps
