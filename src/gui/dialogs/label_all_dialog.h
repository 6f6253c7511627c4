// "Label all...": the steps done to one picture, run over the pictures of the Files list.
#pragma once

#include "steps/folder_run.h"
#include "steps/step_record.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

class QThread;

class LabelAllDialog : public QDialog {
    Q_OBJECT
public:
    LabelAllDialog(const vellumark::steps::StepRecord& record, const QStringList& pictures,
                   QWidget* parent = nullptr);
    ~LabelAllDialog() override;

    QListWidget* stepsList;
    QListWidget* picturesList;
    QLineEdit* outputFolder;
    QLineEdit* nameTemplate;
    QCheckBox* includeSubFolders;
    QComboBox* existingFiles; // replace, skip, rename
    QLabel* preview;
    QProgressBar* progress;
    QLabel* status;
    QListWidget* failuresList;
    QPushButton* checkButton;
    QPushButton* saveReportButton;
    QPushButton* startButton;
    QPushButton* cancelButton;
    QPushButton* saveRecipeButton;
    QPushButton* openFolderButton;

    // Lists each picture with its output and what becomes of a file already there, as the run
    // would make them; nothing is loaded or written. Refusals show in the status line.
    void Check();
    // Starts the run in the background; refusals show in the status line.
    void Start();
    // Lets the pictures at work finish and starts no other.
    void Cancel();
    void SaveRecipe();
    // The last run's report, a row per picture (CSV).
    void SaveReport();
    bool running() const { return worker_ != nullptr; }

    // Tests replace the file dialogs (empty for Cancel) and the desktop's file manager, which
    // calls failed, perhaps later, when no program opened the folder.
    std::function<QString()> chooseRecipeFile;
    std::function<QString()> chooseReportFile;
    std::function<void(const QString& folder, const std::function<void()>& failed)> openFolder;

signals:
    // The run ended: finished, cancelled or refused.
    void runEnded();

private:
    vellumark::steps::FolderRunSetup setup() const;
    // The run as the controls ask for it; throws Error when it would be refused.
    vellumark::steps::FolderRunPlan plan() const;
    // The folders the listed pictures are in, none inside another: sub-folders are taken
    // from there.
    QStringList topFolders() const;
    void subFoldersToggled(bool on);
    void showPreview();
    void pictureDone(int done, int total);
    void runFinished(const vellumark::steps::FolderRunSummary& summary);

    vellumark::steps::StepRecord record_;
    QStringList pictures_;
    QString recipe_;
    std::vector<vellumark::steps::PictureResult> results_; // of the last run
    std::atomic<bool> cancel_{false};
    QThread* worker_ = nullptr;
    QElapsedTimer clock_;
};
