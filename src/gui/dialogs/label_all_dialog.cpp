#include "dialogs/label_all_dialog.h"

#include "desktop_open.h"
#include "error.h"
#include "files/quoted_name.h"
#include "steps/run_report.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QSaveFile>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

using namespace vellumark;
using namespace vellumark::steps;

namespace {

// The Files list's pictures, less any gone since they were listed.
QStringList listedPictures(const QStringList& pictures) {
    QStringList present;
    for (const QString& picture : pictures) {
        if (QFileInfo::exists(picture)) {
            present << picture;
        }
    }
    try {
        return expandInputs(present);
    } catch (const Error&) {
        return present;
    }
}

const QString kRelativeFolder = QStringLiteral("{reldir}/");

// A long line, a title text or the path a picture goes to, is wrapped, never cut off.
QListWidget* wrappingList(QWidget* parent) {
    auto* list = new QListWidget(parent);
    list->setWordWrap(true);
    list->setTextElideMode(Qt::ElideNone);
    list->setResizeMode(QListView::Adjust);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return list;
}

} // namespace

LabelAllDialog::LabelAllDialog(const StepRecord& record, const QStringList& pictures,
                               QWidget* parent)
    : QDialog(parent), record_(record), pictures_(listedPictures(pictures)) {
    setWindowTitle(QStringLiteral("Label all"));
    setObjectName(QStringLiteral("LabelAllDialog"));
    stepsList = wrappingList(this);
    stepsList->addItems(record_.plainWords());
    if (record_.isEmpty()) {
        stepsList->addItem(QStringLiteral("Nothing done to the picture yet: the pictures are "
                                          "only saved again"));
    }
    picturesList = wrappingList(this);
    picturesList->addItems(pictures_);
    outputFolder = new QLineEdit(this);
    if (!pictures_.isEmpty()) {
        outputFolder->setText(
            QDir(QFileInfo(pictures_.first()).absolutePath()).filePath(QStringLiteral("labelled")));
    }
    nameTemplate = new QLineEdit(QStringLiteral("{stem}.jpg"), this);
    includeSubFolders = new QCheckBox(QStringLiteral("Include sub-folders"), this);
    existingFiles = new QComboBox(this);
    existingFiles->addItem(QStringLiteral("Replace them"), int(ExistingOutputs::Replace));
    existingFiles->addItem(QStringLiteral("Keep them, skip the picture"),
                           int(ExistingOutputs::Skip));
    existingFiles->addItem(QStringLiteral("Keep them, save as \"name (2)\""),
                           int(ExistingOutputs::Rename));
    preview = new QLabel(this);
    preview->setFixedSize(240, 180);
    preview->setAlignment(Qt::AlignCenter);
    preview->setFrameShape(QFrame::StyledPanel);
    preview->setWordWrap(true);
    progress = new QProgressBar(this);
    progress->setRange(0, qMax(1, int(pictures_.size())));
    progress->setValue(0);
    status = new QLabel(QStringLiteral("%1 pictures").arg(pictures_.size()), this);
    status->setWordWrap(true);
    failuresList = new QListWidget(this);
    failuresList->setVisible(false);
    checkButton = new QPushButton(QStringLiteral("Check"), this);
    checkButton->setToolTip(QStringLiteral("List where each picture will be saved"));
    saveReportButton = new QPushButton(QStringLiteral("Save report..."), this);
    saveReportButton->setVisible(false);
    startButton = new QPushButton(QStringLiteral("Start"), this);
    cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton->setEnabled(false);
    saveRecipeButton = new QPushButton(QStringLiteral("Save recipe..."), this);
    openFolderButton = new QPushButton(QStringLiteral("Open folder"), this);
    openFolderButton->setVisible(false);
    auto* closeButton = new QPushButton(QStringLiteral("Close"), this);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Steps:"), stepsList);
    form->addRow(QStringLiteral("Pictures:"), picturesList);
    form->addRow(QStringLiteral("Output folder:"), outputFolder);
    form->addRow(QStringLiteral("Name:"), nameTemplate);
    form->addRow(QString(), includeSubFolders);
    form->addRow(QStringLiteral("Existing files:"), existingFiles);
    auto* top = new QHBoxLayout;
    top->addLayout(form, 1);
    auto* previewColumn = new QVBoxLayout;
    previewColumn->addWidget(new QLabel(QStringLiteral("The first picture:"), this));
    previewColumn->addWidget(preview);
    previewColumn->addStretch(1);
    top->addLayout(previewColumn);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(saveRecipeButton);
    buttons->addWidget(saveReportButton);
    buttons->addStretch(1);
    buttons->addWidget(openFolderButton);
    buttons->addWidget(checkButton);
    buttons->addWidget(startButton);
    buttons->addWidget(cancelButton);
    buttons->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(progress);
    layout->addWidget(status);
    layout->addWidget(failuresList);
    layout->addLayout(buttons);
    resize(720, 460);

    connect(checkButton, &QPushButton::clicked, this, &LabelAllDialog::Check);
    connect(startButton, &QPushButton::clicked, this, &LabelAllDialog::Start);
    connect(saveReportButton, &QPushButton::clicked, this, &LabelAllDialog::SaveReport);
    connect(includeSubFolders, &QCheckBox::toggled, this, &LabelAllDialog::subFoldersToggled);
    connect(cancelButton, &QPushButton::clicked, this, &LabelAllDialog::Cancel);
    connect(saveRecipeButton, &QPushButton::clicked, this, &LabelAllDialog::SaveRecipe);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
    connect(openFolderButton, &QPushButton::clicked, this, [this] {
        const QString folder = outputFolder->text();
        const QPointer<LabelAllDialog> self(this);
        openFolder(folder, [self, folder] {
            if (self) {
                self->status->setText(QStringLiteral("No file manager could be started to open %1")
                                          .arg(QDir::toNativeSeparators(folder)));
            }
        });
    });

    chooseRecipeFile = [this] {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Save recipe"), QString(),
                                            QStringLiteral("Recipes (*.recipe);;All files (*)"));
    };
    chooseReportFile = [this] {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Save report"), QString(),
                                            QStringLiteral("Reports (*.csv);;All files (*)"));
    };
    openFolder = openWithDesktop;
    showPreview();
}

LabelAllDialog::~LabelAllDialog() {
    if (worker_) {
        cancel_ = true;
        worker_->wait();
    }
}

FolderRunSetup LabelAllDialog::setup() const {
    FolderRunSetup setup;
    QStringList words;
    for (const QStringList& step : record_.steps()) {
        words << step;
    }
    setup.steps = parseStepWords(words);
    setup.jobs = qMax(1, QThread::idealThreadCount());
    return setup;
}

QStringList LabelAllDialog::topFolders() const {
    QStringList folders;
    for (const QString& picture : pictures_) {
        const QString folder = QFileInfo(picture).absolutePath();
        if (!folders.contains(folder)) {
            folders << folder;
        }
    }
    std::sort(folders.begin(), folders.end());
    QStringList tops;
    for (const QString& folder : folders) {
        if (tops.isEmpty() || !(folder + u'/').startsWith(tops.last() + u'/')) {
            tops << folder;
        }
    }
    return tops;
}

FolderRunPlan LabelAllDialog::plan() const {
    FolderRunOptions options;
    options.recursive = includeSubFolders->isChecked();
    options.existing = ExistingOutputs(existingFiles->currentData().toInt());
    const QString outputTemplate = QDir(outputFolder->text()).filePath(nameTemplate->text());
    return planFolderRun(options.recursive ? topFolders() : pictures_, outputTemplate, options);
}

void LabelAllDialog::subFoldersToggled(bool on) {
    // A tree is kept as a tree: its pictures go to the same folders under the output folder.
    QString name = nameTemplate->text();
    if (on && !name.contains(QLatin1String("{reldir}"))) {
        nameTemplate->setText(kRelativeFolder + name);
    } else if (!on && name.startsWith(kRelativeFolder)) {
        nameTemplate->setText(name.mid(kRelativeFolder.size()));
    }
    picturesList->clear();
    try {
        for (const FoundPicture& picture :
             findInputPictures(on ? topFolders() : pictures_, on, outputFolder->text())) {
            picturesList->addItem(picture.path);
        }
        status->setText(QStringLiteral("%1 pictures").arg(picturesList->count()));
    } catch (const Error& error) {
        status->setText(withFullStop(error.message()));
    }
}

void LabelAllDialog::Check() {
    if (worker_) {
        return;
    }
    FolderRunPlan planned;
    try {
        checkFolderRunSteps(setup());
        planned = plan();
    } catch (const Error& error) {
        status->setText(withFullStop(error.message()));
        return;
    }
    picturesList->clear();
    int existing = 0;
    for (int i = 0; i < planned.inputs.size(); ++i) {
        picturesList->addItem(planLine(planned, i));
        existing += planned.fates[size_t(i)] != OutputFate::New ? 1 : 0;
    }
    status->setText(QStringLiteral("%1 pictures, %2 with a file already there")
                        .arg(planned.inputs.size())
                        .arg(existing));
}

void LabelAllDialog::showPreview() {
    if (pictures_.isEmpty()) {
        preview->setText(QStringLiteral("No pictures"));
        return;
    }
    try {
        const QImage first = labelOnePicture(pictures_.first(), 1, int(pictures_.size()), setup());
        preview->setPixmap(QPixmap::fromImage(
            first.scaled(preview->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    } catch (const Error& error) {
        preview->setText(stepFailureMessage(error));
    }
}

void LabelAllDialog::Start() {
    if (worker_) {
        return;
    }
    FolderRunPlan plan;
    FolderRunSetup runSetup;
    try {
        runSetup = setup();
        checkFolderRunSteps(runSetup);
        plan = this->plan();
    } catch (const Error& error) {
        status->setText(withFullStop(error.message()));
        emit runEnded();
        return;
    }
    failuresList->clear();
    failuresList->setVisible(false);
    openFolderButton->setVisible(false);
    saveReportButton->setVisible(false);
    results_.clear();
    progress->setRange(0, int(plan.inputs.size()));
    progress->setValue(0);
    status->setText(QStringLiteral("Starting..."));
    startButton->setEnabled(false);
    checkButton->setEnabled(false);
    cancelButton->setEnabled(true);
    cancel_ = false;
    clock_.start();
    worker_ = QThread::create([this, plan, runSetup] {
        auto results = std::make_shared<std::vector<PictureResult>>();
        FolderRunCallbacks callbacks;
        callbacks.finished = [results](const PictureResult& result) { results->push_back(result); };
        callbacks.progress = [this](int done, int total) {
            QMetaObject::invokeMethod(
                this, [this, done, total] { pictureDone(done, total); }, Qt::QueuedConnection);
        };
        const FolderRunSummary summary = runFolder(plan, runSetup, cancel_, callbacks);
        QMetaObject::invokeMethod(
            this,
            [this, summary, results] {
                results_ = std::move(*results);
                runFinished(summary);
            },
            Qt::QueuedConnection);
    });
    worker_->start();
}

void LabelAllDialog::Cancel() {
    cancel_ = true;
    cancelButton->setEnabled(false);
    status->setText(QStringLiteral("Cancelling: the pictures at work finish first"));
}

void LabelAllDialog::pictureDone(int done, int total) {
    progress->setValue(done);
    if (cancel_) {
        return;
    }
    const double seconds = double(clock_.elapsed()) / 1000.0;
    const double left = done > 0 ? seconds / done * (total - done) : 0;
    status->setText(QStringLiteral("%1 of %2 pictures done, about %3 s left")
                        .arg(done)
                        .arg(total)
                        .arg(qRound(left)));
}

void LabelAllDialog::runFinished(const FolderRunSummary& summary) {
    worker_->wait();
    delete worker_;
    worker_ = nullptr;
    startButton->setEnabled(true);
    checkButton->setEnabled(true);
    cancelButton->setEnabled(false);
    QString text = summaryLine(summary);
    if (summary.cancelled) {
        text += QStringLiteral("; cancelled");
    }
    status->setText(text);
    for (const PictureFailure& failure : summary.failures) {
        failuresList->addItem(
            QStringLiteral("%1: %2").arg(escapedName(failure.input), failure.message));
    }
    for (const PictureResult& result : results_) {
        if (result.status == PictureStatus::Damaged) {
            failuresList->addItem(QStringLiteral("%1: damaged, written as it loaded: %2")
                                      .arg(escapedName(result.input), result.message));
        }
    }
    failuresList->setVisible(!summary.failures.empty() || summary.damaged > 0);
    openFolderButton->setVisible(summary.labelled > 0);
    saveReportButton->setVisible(!results_.empty());
    emit runEnded();
}

void LabelAllDialog::SaveRecipe() {
    QString path = chooseRecipeFile();
    if (path.isEmpty()) {
        return;
    }
    if (QFileInfo(path).suffix().isEmpty()) {
        path += QStringLiteral(".recipe");
    }
    QSaveFile file(path);
    const QByteArray text = record_.recipeText().toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        status->setText(QStringLiteral("Cannot write %1. %2").arg(path, file.errorString()));
        return;
    }
    status->setText(QStringLiteral("Recipe saved to %1").arg(path));
}

void LabelAllDialog::SaveReport() {
    QString path = chooseReportFile();
    if (path.isEmpty()) {
        return;
    }
    if (QFileInfo(path).suffix().isEmpty()) {
        path += QStringLiteral(".csv");
    }
    try {
        RunReport report(path);
        for (const PictureResult& result : results_) {
            report.add(result);
        }
        report.commit();
    } catch (const Error& error) {
        status->setText(withFullStop(error.message()));
        return;
    }
    status->setText(QStringLiteral("Report saved to %1").arg(path));
}
