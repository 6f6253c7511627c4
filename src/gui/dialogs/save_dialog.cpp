#include "dialogs/save_dialog.h"

#include <QRegularExpression>

SavePictureDialog::SavePictureDialog(QWidget* parent) : PreviewFileDialog(parent, saveFilter()) {
    setObjectName(QStringLiteral("SD1"));
    setWindowTitle(tr("Save Image"));
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setOption(QFileDialog::DontConfirmOverwrite, true);
    setSizeGripEnabled(true);
    setDefaultSuffix(QStringLiteral("jpg"));
    connect(this, &QFileDialog::filterSelected, this, &SavePictureDialog::followFileType);
}

const QString& SavePictureDialog::saveFilter() {
    static const QString filter = QStringLiteral(
        "Graphic Files|*.jpg;*.jpeg;*.png;*.gif;*.bmp;*.emf;*.webp;*.avif;*.jxl;*.tif;*.tiff|"
        "JPEG Image|*.jpg|PNG Image|*.png|GIF Image|*.gif|Windows Bitmap|*.bmp|"
        "Windows Metafile|*.emf|WebP Image|*.webp|AVIF Image|*.avif|JPEG XL Image|*.jxl|"
        "TIFF Image|*.tif");
    return filter;
}

void SavePictureDialog::setFilter(const QString& filter) {
    const QStringList filters = toNameFilters(filter);
    setNameFilters(filters);
    if (FilterIndex < 0 || FilterIndex >= filters.size()) {
        FilterIndex = 0;
    }
    if (!filters.isEmpty()) {
        selectNameFilter(filters[FilterIndex]);
        followFileType(filters[FilterIndex]);
    }
}

// A name typed without an extension takes the chosen type's extension; the type that
// covers several takes the default, "jpg".
void SavePictureDialog::followFileType(const QString& nameFilter) {
    static const QRegularExpression single(QStringLiteral("^[^(]*\\(\\*\\.(\\w+)\\)$"));
    const QRegularExpressionMatch match = single.match(nameFilter);
    setDefaultSuffix(match.hasMatch() ? match.captured(1) : QStringLiteral("jpg"));
}

QString SavePictureDialog::Execute(const QString& startFolder) {
    if (!FileName.isEmpty()) {
        selectFile(FileName);
    } else if (!startFolder.isEmpty()) {
        setDirectory(startFolder);
    }
    if (exec() != QDialog::Accepted || selectedFiles().isEmpty()) {
        return {};
    }
    FileName = selectedFiles().first();
    FilterIndex = int(nameFilters().indexOf(selectedNameFilter()));
    return FileName;
}
