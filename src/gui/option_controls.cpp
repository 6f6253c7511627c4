#include "option_controls.h"

#include "settings/settings.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>

TSpinEdit::TSpinEdit(int minValue, int maxValue, int increment, QWidget* parent)
    : QAbstractSpinBox(parent), minValue_(minValue), maxValue_(maxValue), increment_(increment) {
    setValue(minValue);
}

int TSpinEdit::value() const {
    // Read as a settings value is: an optional sign, then decimal, or hexadecimal after "$"
    // or "0x".
    return vellumark::parseSettingsInteger(text().trimmed()).value_or(minValue_);
}

void TSpinEdit::setValue(int value) {
    lineEdit()->setText(QString::number(qBound(minValue_, value, maxValue_)));
}

void TSpinEdit::stepBy(int steps) {
    const qint64 stepped = qint64(value()) + qint64(steps) * increment_;
    setValue(int(qBound(qint64(minValue_), stepped, qint64(maxValue_))));
    selectAll();
}

QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const {
    return StepUpEnabled | StepDownEnabled;
}

QValidator::State TSpinEdit::validate(QString&, int&) const {
    return QValidator::Acceptable;
}

void TSpinEdit::fixup(QString&) const {}

void TSpinEdit::focusOutEvent(QFocusEvent* event) {
    QAbstractSpinBox::focusOutEvent(event);
    const QWidget* next = QApplication::focusWidget();
    if (next && next != this && window()->isAncestorOf(next)) {
        setValue(value());
    }
}

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, int columns,
                         QWidget* parent)
    : QGroupBox(caption, parent), group_(new QButtonGroup(this)), columns_(columns) {
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items[i], this);
        group_->addButton(button, i);
        buttons_.append(button);
    }
    connect(group_, &QButtonGroup::idClicked, this, [this](int) { emit clicked(); });
    arrange();
}

int TRadioGroup::itemIndex() const {
    return group_->checkedId();
}

void TRadioGroup::setItemIndex(int index) {
    index = qMin(qMax(index, -1), int(buttons_.size()) - 1);
    if (index == itemIndex()) {
        return;
    }
    if (index < 0) {
        group_->setExclusive(false);
        for (QRadioButton* button : buttons_) {
            button->setChecked(false);
        }
        group_->setExclusive(true);
    } else {
        buttons_[index]->setChecked(true);
    }
    emit clicked();
}

void TRadioGroup::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    arrange();
}

void TRadioGroup::arrange() {
    if (buttons_.isEmpty()) {
        return;
    }
    const int columns = qMax(1, columns_);
    const int perColumn = int((buttons_.size() + columns - 1) / columns);
    const int captionHeight = fontMetrics().height();
    const int left = 8;
    const int top = captionHeight + 2;
    const int columnWidth = (width() - 2 * left) / columns;
    const int rowHeight = qMax(1, (height() - top - 4) / perColumn);
    for (int i = 0; i < buttons_.size(); ++i) {
        const int column = i / perColumn;
        const int row = i % perColumn;
        buttons_[i]->setGeometry(left + column * columnWidth, top + row * rowHeight, columnWidth,
                                 qMin(rowHeight, 17));
    }
}
