// "Label style": the title's size relative to the picture, outline, shadow, automatic colour,
// and a logo, each shown over the picture as soon as it changes.
#pragma once

#include "settings/settings.h"

#include <QColor>
#include <QDialog>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

class LabelStyleDialog : public QDialog {
    Q_OBJECT
public:
    explicit LabelStyleDialog(QWidget* parent = nullptr);

    QCheckBox* RelativeSize;
    QDoubleSpinBox* SizePercent;
    QSpinBox* Outline;
    QPushButton* OutlineColour;
    QSpinBox* Shadow;
    QPushButton* ShadowColour;
    QCheckBox* AutoColour;
    QLineEdit* LogoFile;
    QPushButton* LogoBrowse;
    QComboBox* LogoCorner;
    QLineEdit* LogoX;
    QLineEdit* LogoY;
    QLineEdit* LogoSize;
    QSpinBox* LogoOpacity;
    QCheckBox* ShowLogo;
    QPushButton* DrawLogo;
    QPushButton* CloseButton;

    // The dialog's options into settings (the rest of settings kept), and back.
    vellumark::Settings options(vellumark::Settings settings) const;
    void setOptions(const vellumark::Settings& settings);
    bool logoShown() const;
    void setLogoShown(bool shown);

    // Tests answer the colour and file dialogs in their place.
    std::function<std::optional<QColor>(const QColor& initial)> chooseColour;
    std::function<QString()> chooseLogoFile;

signals:
    // Any option changed: the window shows it at once.
    void changed();
    // "Draw Logo" was pressed.
    void drawLogo();

private:
    void pickColour(QPushButton* button, QColor& colour);
    void showColour(QPushButton* button, const QColor& colour);

    QColor outlineColour_{0, 0, 0};
    QColor shadowColour_{0, 0, 0};
    bool loading_ = false;
};
