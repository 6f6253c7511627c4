#pragma once

#include <QColor>
#include <QDialog>
#include <QFont>

class QComboBox;
class QFontDialog;
class QLineEdit;

// The font dialog: face, style, size and the effects, the font's colour among them.
class TFontDialog : public QDialog {
    Q_OBJECT
public:
    explicit TFontDialog(QWidget* parent);

    void setCurrent(const QFont& font, const QColor& colour);
    QFont selectedFont() const;
    QColor selectedColour() const;
    // The sample text of the face list, drawn in the chosen colour; null if the platform's
    // font chooser has none.
    QLineEdit* sample() const { return sample_; }

private:
    void selectColour(const QColor& colour);
    void showColourInSample();

    QFontDialog* chooser_;
    QComboBox* colours_;
    QLineEdit* sample_ = nullptr;
};
