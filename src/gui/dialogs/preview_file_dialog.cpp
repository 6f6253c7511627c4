#include "dialogs/preview_file_dialog.h"

#include "error.h"
#include "formats/picture_container.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFileInfo>
#include <QGridLayout>
#include <QPixmap>

using namespace vellumark;

PreviewFileDialog::PreviewFileDialog(QWidget* parent, const QString& graphicFilter)
    : QFileDialog(parent) {
    // The platform dialog has no place for our preview.
    setOption(QFileDialog::DontUseNativeDialog, true);
    // Above the floating windows, which stay on top of everything else.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    resize(760, 460);
    setNameFilters(toNameFilters(graphicFilter));
    preview_ = new QLabel(this);
    preview_->setObjectName(QStringLiteral("preview"));
    preview_->setFixedSize(180, 180);
    preview_->setAlignment(Qt::AlignCenter);
    preview_->setFrameShape(QFrame::StyledPanel);
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        grid->addWidget(preview_, 1, grid->columnCount(), grid->rowCount() - 1, 1);
    }
    connect(this, &QFileDialog::currentChanged, this, &PreviewFileDialog::showPreview);
}

QStringList PreviewFileDialog::toNameFilters(const QString& graphicFilter) {
    const QStringList fields = graphicFilter.split(u'|');
    QStringList filters;
    for (int i = 0; i + 1 < fields.size(); i += 2) {
        QString description = fields[i];
        const int open = int(description.lastIndexOf(u'('));
        if (open >= 0) {
            description.truncate(open);
        }
        QString patterns = fields[i + 1];
        patterns.replace(u';', u' ');
        filters.append(description.trimmed() + QStringLiteral(" (") + patterns + u')');
    }
    return filters;
}

void PreviewFileDialog::showPreview(const QString& path) {
    preview_->clear();
    if (!QFileInfo(path).isFile()) {
        return;
    }
    try {
        PictureContainer picture;
        picture.loadFromFile(path);
        const QImage image = renderTo24Bit(*picture.graphic());
        preview_->setPixmap(QPixmap::fromImage(image.scaled(
            preview_->size() - QSize(4, 4), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    } catch (const Error&) {
        preview_->setText(tr("No preview"));
    }
}

QString PreviewFileDialog::getOpenPictureName(QWidget* parent, const QString& graphicFilter,
                                              const QString& startFolder) {
    PreviewFileDialog dialog(parent, graphicFilter);
    if (!startFolder.isEmpty()) {
        dialog.setDirectory(startFolder);
    }
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().first();
}

void PreviewFileDialog::done(int result) {
    for (QCompleter* completer : findChildren<QCompleter*>()) {
        if (QAbstractItemView* list = completer->popup()) {
            list->hide();
        }
    }
    QFileDialog::done(result);
}
