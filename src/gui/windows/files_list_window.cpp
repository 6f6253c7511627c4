// The Files list window (TForm2): a folder chooser and the pictures of the chosen folders.
#include "windows/files_list_window.h"

#include "dialogs/label_all_dialog.h"
#include "error.h"
#include "windows/main_window.h"
#include "windows/text_box_window.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

using namespace vellumark;

namespace {

constexpr int kListRowHeight = 13;

class FixedHeightRows : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), kListRowHeight);
    }
};

// The root stands for "no folder chosen yet": the browser starts there and a cancelled
// browse that ends there scans nothing.
bool isNoFolder(const QString& name) {
    return QDir(name).isRoot();
}

} // namespace

void TForm2::labelAllClick() {
    if (!mainWindow_) {
        return;
    }
    // Modeless, so the main window stays usable while a run goes on.
    auto* dialog = new LabelAllDialog(mainWindow_->stepRecord, files_.paths(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowFlag(Qt::Window);
    labelAllDialog = dialog;
    dialog->show();
}

TForm2::TForm2(QWidget* parent) : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Files list"));
    QFont windowFont(QStringLiteral("MS Sans Serif"));
    windowFont.setPixelSize(11);
    setFont(windowFont);

    JvDirectoryEdit1 = new QWidget(this);
    JvDirectoryEdit1->setObjectName(QStringLiteral("JvDirectoryEdit1"));
    JvDirectoryEdit1->setFixedHeight(21);
    folderField = new QLineEdit(JvDirectoryEdit1);
    browseButton = new QToolButton(JvDirectoryEdit1);
    browseButton->setText(QStringLiteral("..."));
    browseButton->setToolTip(QStringLiteral("Choose a folder"));
    auto* chooserLayout = new QHBoxLayout(JvDirectoryEdit1);
    chooserLayout->setContentsMargins(0, 0, 0, 0);
    chooserLayout->setSpacing(0);
    chooserLayout->addWidget(folderField);
    chooserLayout->addWidget(browseButton);
    connect(browseButton, &QToolButton::clicked, this, &TForm2::browseButtonClick);

    Panel1 = new QLabel(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(20);
    Panel1->setAlignment(Qt::AlignCenter);

    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListBox1->setUniformItemSizes(true);
    ListBox1->setItemDelegate(new FixedHeightRows(ListBox1));
    ListBox1->viewport()->installEventFilter(this);
    // A new selection loads, by mouse or keyboard; a click on the selected entry loads again.
    connect(ListBox1, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0) {
            loadedByPress_ = true;
            ListBox1Click();
        }
    });
    connect(ListBox1, &QListWidget::itemClicked, this, [this] {
        if (!loadedByPress_) {
            ListBox1Click();
        }
        loadedByPress_ = false;
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(0);
    layout->addWidget(JvDirectoryEdit1);
    layout->addWidget(Panel1);
    layout->addWidget(ListBox1, 1);
    labelAllButton = new QPushButton(QStringLiteral("Label all..."), this);
    labelAllButton->setObjectName(QStringLiteral("labelAllButton"));
    connect(labelAllButton, &QPushButton::clicked, this, &TForm2::labelAllClick);
    layout->addSpacing(6);
    layout->addWidget(labelAllButton, 0, Qt::AlignRight);

    setGeometry(717, 211, 410, 308);

    browseForFolder = [this](const QString& preset) -> std::optional<QString> {
        const QString chosen =
            QFileDialog::getExistingDirectory(this, QStringLiteral("Select Images Folder"), preset);
        if (chosen.isEmpty()) {
            return std::nullopt;
        }
        return QDir::toNativeSeparators(chosen);
    };
}

bool TForm2::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ListBox1->viewport() && event->type() == QEvent::MouseButtonPress) {
        loadedByPress_ = false;
    }
    return QWidget::eventFilter(watched, event);
}

QString TForm2::presetFolder() const {
    const QString typed = folderField->text();
    const QString folder = typed.isEmpty() ? lastConfirmed_ : typed;
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        return QDir::toNativeSeparators(QDir::rootPath());
    }
    return folder;
}

void TForm2::browseButtonClick() {
    const QString preset = presetFolder();
    const std::optional<QString> chosen = browseForFolder(preset);
    if (chosen) {
        folderField->setText(*chosen);
        lastConfirmed_ = *chosen;
    }
    JvDirectoryEdit1AfterDialog(chosen.value_or(preset), chosen.has_value());
}

void TForm2::JvDirectoryEdit1AfterDialog(const QString& name, bool) {
    if (isNoFolder(name)) {
        return;
    }
    ScanFolder(name, files_);
    showNewEntries();
    Panel1->setText(QStringLiteral("%1 files listed").arg(files_.size()));
}

void TForm2::showNewEntries() {
    const QStringList& paths = files_.paths();
    const int shown = ListBox1->count();
    if (shown == paths.size()) {
        return;
    }
    ListBox1->addItems(paths.mid(shown));
}

void TForm2::ListBox1Click() {
    const QListWidgetItem* selected = ListBox1->currentItem();
    if (!selected || !mainWindow_) {
        return;
    }
    const QString path = selected->text();
    try {
        mainWindow_->loadFromFilesList(path);
    } catch (const Error& error) {
        mainWindow_->showError(error.message());
        return;
    }
    mainWindow_->Form3()->Edit1->setText(path);
    // The Files list stays open on top; the keys now go to the main window.
    mainWindow_->activateWindow();
    mainWindow_->setFocus();
}
