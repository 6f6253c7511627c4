#include "tform2.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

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
    auto* chooserLayout = new QHBoxLayout(JvDirectoryEdit1);
    chooserLayout->setContentsMargins(0, 0, 0, 0);
    chooserLayout->setSpacing(0);
    chooserLayout->addWidget(folderField);
    chooserLayout->addWidget(browseButton);

    Panel1 = new QLabel(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(20);
    Panel1->setAlignment(Qt::AlignCenter);

    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(0);
    layout->addWidget(JvDirectoryEdit1);
    layout->addWidget(Panel1);
    layout->addWidget(ListBox1, 1);

    setGeometry(717, 211, 410, 308);
}
