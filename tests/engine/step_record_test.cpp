#include "fixtures.h"
#include "steps/recipe.h"
#include "steps/step_record.h"
#include "steps/steps.h"

#include <QFontInfo>
#include <gtest/gtest.h>

using namespace vellumark;
using namespace vellumark::steps;

namespace {

QStringList stepLines(const StepRecord& record) {
    QStringList lines;
    for (const QStringList& words : record.steps()) {
        lines << joinRecipeWords(words);
    }
    return lines;
}

StepRecord::Context at(QSize client, const Settings& settings = {}, QStringList label = {}) {
    return {settings, client, std::move(label), false};
}

} // namespace

TEST(StepRecord, WritesOnlyWhatChangedBeforeEachCommand) {
    StepRecord record;
    Settings start;
    start.font.name = "DejaVu Sans";
    record.restart(start, QSize(420, 268));
    Settings bordered = start;
    bordered.border = true;
    record.add({"resize"}, at(QSize(500, 400), bordered));
    Settings titled = bordered;
    titled.text = "Harbour\nat dusk";
    StepRecord::Context stamp =
        at(QSize(500, 400), titled, {"label-at", "bottom-right", "24", "24"});
    stamp.fitsPicture = true;
    record.add({"stamp"}, stamp);
    record.add({"rotate-left"}, at(QSize(500, 400), titled));

    const QStringList lines = stepLines(record);
    ASSERT_EQ(lines.size(), 14 + 10);
    EXPECT_EQ(lines[5], "set \"Name=DejaVu Sans\"");
    // The options, text and label change before the command they were used for; after a
    // fitted stamp the client area is given again.
    EXPECT_EQ(lines.mid(14), QStringList({"client 420 268", "set Border=1", "client 500 400",
                                          "resize", "text \"Harbour\\nat dusk\"", "fit",
                                          "label-at bottom-right 24 24", "stamp"}) +
                                 QStringList({"client 500 400", "rotate-left"}));
}

// The text a picture started with, from the settings file, is given before the first command
// that draws the label, whichever command came first.
TEST(StepRecord, TheStartingTextComesBeforeTheFirstLabelAfterOtherCommands) {
    StepRecord record;
    Settings start;
    start.text = "{camera}";
    record.restart(start, QSize(420, 268));
    record.add({"rotate-right"}, at(QSize(420, 268), start));
    record.add({"stamp"}, at(QSize(420, 268), start, {"label-at", "bottom-right", "9", "9"}));
    record.add({"stamp"}, at(QSize(420, 268), start, {"label-at", "bottom-right", "9", "9"}));

    const QStringList lines = stepLines(record);
    EXPECT_EQ(lines.count("text {camera}"), 1) << lines.join('\n').toStdString();
    const qsizetype text = lines.indexOf("text {camera}");
    EXPECT_GT(text, lines.indexOf("rotate-right"));
    EXPECT_LT(text, lines.indexOf("stamp"));
}

TEST(StepRecord, StepBackTakesBackToTheLastSavedCopy) {
    StepRecord record;
    record.restart({}, QSize(300, 200));
    record.add({"rotate-right"}, at(QSize(300, 200)));
    record.add({"resize"}, at(QSize(300, 200)));
    record.add({"crop", "0", "0", "50", "40"}, at(QSize(300, 200)), false);
    // The crop saved no copy: Step Back One brings back the picture before the resize.
    record.takeBackLast();
    EXPECT_EQ(record.plainWords(), QStringList({"Rotate right"}));
    // A second Step Back One brings back the same picture again.
    record.takeBackLast();
    EXPECT_EQ(record.plainWords(), QStringList({"Rotate right"}));
    record.add({"clear"}, at(QSize(300, 200)));
    record.takeBackLast();
    EXPECT_EQ(record.plainWords(), QStringList({"Rotate right"}));

    // A crop alone keeps what the copy held before the picture came: nothing to take back.
    record.restart({}, QSize(300, 200));
    record.add({"crop", "0", "0", "50", "40"}, at(QSize(300, 200)), false);
    record.takeBackLast();
    EXPECT_EQ(record.plainWords(), QStringList({"Crop from (0, 0) to (50, 40)"}));
}

// The set lines a recipe starts with give a folder run's picture the options the settings
// file would.
TEST(StepRecord, SettingStepsGiveTheOptionsOfTheSettings) {
    Settings settings;
    settings.border = true;
    settings.space = true;
    settings.surroundSize = 17;
    settings.formColor = Colour::fromRgb(1, 2, 3);
    settings.gradients = 2;
    settings.font.name = "DejaVu Serif";
    settings.font.size = 20;
    settings.font.style = kFontItalic | kFontUnderline;
    settings.font.color = Colour{0x80000005}; // a system colour
    settings.decor = 0;
    settings.transparent = false;
    settings.backColor = Colour::fromRgb(9, 8, 7);
    settings.water = 40;

    StepState fromFile;
    applySettings(fromFile, settings);
    StepState fromSteps;
    QStringList words;
    for (const QStringList& step : settingSteps(settings)) {
        words << step;
    }
    QString printed;
    QTextStream out(&printed);
    for (const PlannedStep& step : parseStepWords(words)) {
        runStep(fromSteps, step, out);
    }
    EXPECT_EQ(fromSteps.imageOptions.borderLine, fromFile.imageOptions.borderLine);
    EXPECT_EQ(fromSteps.imageOptions.titleSpace, fromFile.imageOptions.titleSpace);
    EXPECT_EQ(fromSteps.imageOptions.surroundSize, fromFile.imageOptions.surroundSize);
    EXPECT_EQ(fromSteps.imageOptions.formColor.value, fromFile.imageOptions.formColor.value);
    EXPECT_EQ(fromSteps.imageOptions.gradients, fromFile.imageOptions.gradients);
    EXPECT_EQ(fromSteps.title.font.family(), fromFile.title.font.family());
    EXPECT_EQ(QFontInfo(fromSteps.title.font).pixelSize(),
              QFontInfo(fromFile.title.font).pixelSize());
    EXPECT_EQ(fromSteps.title.font.italic(), true);
    EXPECT_EQ(fromSteps.title.font.underline(), true);
    EXPECT_EQ(fromSteps.title.font.bold(), false);
    EXPECT_EQ(fromSteps.title.fontColour, fromFile.title.fontColour);
    EXPECT_EQ(fromSteps.title.decoration, fromFile.title.decoration);
    EXPECT_EQ(fromSteps.title.transparent, fromFile.title.transparent);
    EXPECT_EQ(fromSteps.title.backColour, fromFile.title.backColour);
    EXPECT_EQ(fromSteps.title.mergeValue, fromFile.title.mergeValue);
}
