#pragma once

#include <QColor>
#include <QDialog>
#include <QFont>

class QComboBox;
class QFontDialog;

// The font dialog: face, style, size and the effects, the font's colour among them.
class TFontDialog : public QDialog {
    Q_OBJECT
public:
    explicit TFontDialog(QWidget* parent);

    void setCurrent(const QFont& font, const QColor& colour);
    QFont selectedFont() const;
    QColor selectedColour() const;

private:
    void selectColour(const QColor& colour);

    QFontDialog* chooser_;
    QComboBox* colours_;
};
