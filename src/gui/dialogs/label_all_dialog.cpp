#include "dialogs/label_all_dialog.h"

#include "desktop_open.h"
#include "error.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QSaveFile>
#include <QThread>
#include <QVBoxLayout>

using namespace vellumark;
using namespace vellumark::steps;

LabelAllDialog::LabelAllDialog(const StepRecord& record, const QStringList& pictures,
                               QWidget* parent)
    : QDialog(parent), record_(record), pictures_(expandInputs(pictures)) {
    setWindowTitle(QStringLiteral("Label all"));
    setObjectName(QStringLiteral("LabelAllDialog"));
    stepsList = new QListWidget(this);
    // A long step, a title text or a path, is wrapped, never cut off.
    stepsList->setWordWrap(true);
    stepsList->setTextElideMode(Qt::ElideNone);
    stepsList->setResizeMode(QListView::Adjust);
    stepsList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stepsList->addItems(record_.plainWords());
    if (record_.isEmpty()) {
        stepsList->addItem(QStringLiteral("Nothing done to the picture yet: the pictures are "
                                          "only saved again"));
    }
    picturesList = new QListWidget(this);
    picturesList->addItems(pictures_);
    outputFolder = new QLineEdit(this);
    if (!pictures_.isEmpty()) {
        outputFolder->setText(
            QDir(QFileInfo(pictures_.first()).absolutePath()).filePath(QStringLiteral("labelled")));
    }
    nameTemplate = new QLineEdit(QStringLiteral("{stem}.jpg"), this);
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
    auto* top = new QHBoxLayout;
    top->addLayout(form, 1);
    auto* previewColumn = new QVBoxLayout;
    previewColumn->addWidget(new QLabel(QStringLiteral("The first picture:"), this));
    previewColumn->addWidget(preview);
    previewColumn->addStretch(1);
    top->addLayout(previewColumn);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(saveRecipeButton);
    buttons->addStretch(1);
    buttons->addWidget(openFolderButton);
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

    connect(startButton, &QPushButton::clicked, this, &LabelAllDialog::Start);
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
        checkFolderRunSteps(runSetup.steps);
        plan = planFolderRun(pictures_, QDir(outputFolder->text()).filePath(nameTemplate->text()));
    } catch (const Error& error) {
        status->setText(withFullStop(error.message()));
        emit runEnded();
        return;
    }
    failuresList->clear();
    failuresList->setVisible(false);
    openFolderButton->setVisible(false);
    progress->setRange(0, int(plan.inputs.size()));
    progress->setValue(0);
    status->setText(QStringLiteral("Starting..."));
    startButton->setEnabled(false);
    cancelButton->setEnabled(true);
    cancel_ = false;
    clock_.start();
    worker_ = QThread::create([this, plan, runSetup] {
        FolderRunCallbacks callbacks;
        callbacks.progress = [this](int done, int total) {
            QMetaObject::invokeMethod(
                this, [this, done, total] { pictureDone(done, total); }, Qt::QueuedConnection);
        };
        const FolderRunSummary summary = runFolder(plan, runSetup, cancel_, callbacks);
        QMetaObject::invokeMethod(
            this, [this, summary] { runFinished(summary); }, Qt::QueuedConnection);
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
    cancelButton->setEnabled(false);
    QString text = QStringLiteral("%1 labelled, %2 failed in %3 s")
                       .arg(summary.labelled)
                       .arg(summary.failures.size())
                       .arg(summary.seconds, 0, 'f', 1);
    if (summary.cancelled) {
        text += QStringLiteral("; cancelled");
    }
    status->setText(text);
    for (const PictureFailure& failure : summary.failures) {
        failuresList->addItem(QStringLiteral("%1: %2").arg(failure.input, failure.message));
    }
    failuresList->setVisible(!summary.failures.empty());
    openFolderButton->setVisible(summary.labelled > 0);
    emit runEnded();
}

void LabelAllDialog::SaveRecipe() {
    const QString path = chooseRecipeFile();
    if (path.isEmpty()) {
        return;
    }
    QSaveFile file(path);
    const QByteArray text = record_.recipeText().toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        status->setText(QStringLiteral("Cannot write %1. %2").arg(path, file.errorString()));
        return;
    }
    status->setText(QStringLiteral("Recipe saved to %1").arg(path));
}
