// The Menu window (TForm4): the floating command list and the image and title options.
#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>
#include <functional>
#include <optional>

class QCheckBox;
class QColorDialog;
class QGroupBox;
class QLabel;
class QPushButton;
class TCommandList;
class TFontDialog;
class TForm1;
class TRadioGroup;
class TSpinEdit;

// The Menu window: the floating command list and the image and title options.
class TForm4 : public QWidget {
    Q_OBJECT
public:
    explicit TForm4(QWidget* parent = nullptr);

    // Centred over the main window the first time it is shown.
    void placeOver(const QWidget* mainWindow);

    TCommandList* JvItemsPanel1;

    // Row 12 of the command list: widen to show the options, or narrow to the list alone.
    void toggleOptionsWidth();

    // The main window, whose colour, font and title label the buttons edit; set at start-up.
    TForm1* Form1 = nullptr;

    QGroupBox* GroupBox1;
    QCheckBox* BorderLine;
    QCheckBox* TitleSpace;
    QLabel* Label1;
    TSpinEdit* SurSize;
    QPushButton* Button1;
    TRadioGroup* Gradients;
    QCheckBox* KeepMetadata;
    QCheckBox* KeepLocation;
    QCheckBox* SaveSRGB;

    QGroupBox* GroupBox2;
    QPushButton* Button2;
    QPushButton* Button4;
    QCheckBox* Transfont;
    QPushButton* Button3;
    QLabel* Label2;
    TSpinEdit* MergeVal;
    TRadioGroup* FontDecor;
    // Below the title options: the "Label style" dialog.
    QPushButton* More1;

    QColorDialog* CD1;
    TFontDialog* FD1;

    // The option fields as commands read them. Spin fields give the typed number as typed,
    // and their minimum for a text that is not a whole number.
    bool borderLine() const;
    bool titleSpace() const;
    int surroundSize() const;
    int gradientIndex() const;
    int fontDecoration() const;
    bool transparentTitle() const;
    int mergeValue() const;
    // Whether a save writes the photo's EXIF, XMP and IPTC, and with them its GPS fields.
    bool keepMetadata() const;
    bool keepLocation() const;
    // Whether a save first converts the picture from its colour profile to sRGB.
    bool saveSrgb() const;

    // Setting them as the settings file does: spin values and item indexes are pulled into
    // the controls' limits; setting "Transparent" applies its effects even when unchanged.
    void setBorderLine(bool on);
    void setTitleSpace(bool on);
    void setSurroundSize(int value);
    void setGradientIndex(int index);
    void setFontDecoration(int index);
    void setTransparentTitle(bool on);
    void setMergeValue(int value);
    void setKeepMetadata(bool on);
    void setKeepLocation(bool on);
    void setSaveSrgb(bool on);

    void Button1Click();
    void GradientsClick();
    void Button2Click();
    void Button3Click();
    void TransfontClick();
    void Button4Click();

    // Tests answer the dialogs in their place: the chosen value, or nothing for Cancel.
    std::function<std::optional<QColor>(const QColor& initial)> chooseColour;
    struct FontChoice {
        QFont font;
        QColor colour;
    };
    std::function<std::optional<FontChoice>(const FontChoice& initial)> chooseFont;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildImageOptions();
    void buildTitleOptions();
    std::optional<QColor> runColourDialog(const QColor& initial);
    std::optional<FontChoice> runFontDialog(const FontChoice& initial);

    bool placed_ = false;
    const QWidget* mainWindow_ = nullptr;
};
