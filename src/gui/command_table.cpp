#include "command_table.h"

#include "windows/main_window.h"

#include <array>

namespace {

const std::array<CommandEntry, 21> kCommands = {{
    {"Files1", "Select Images Folder", "Ctrl+F", "Files1Click", &TForm1::Files1Click},
    {"LoadImage1", "Load Image", "Ctrl+I", "LoadImage1Click", &TForm1::LoadImage1Click},
    {"ResizeImage1", "Resize Image", "Ctrl+R", "ResizeImage1Click", &TForm1::ResizeImage1Click},
    {"ResizetoWindow1", "Resize + Whitespace", "Ctrl+W", "ResizetoWindow1Click",
     &TForm1::ResizetoWindow1Click},
    {"ResizewithBorder1", "Resize + Surround", "Ctrl+S", "ResizewithBorder1Click",
     &TForm1::ResizewithBorder1Click},
    {"RotateImage1", "Rotate Image Right", "Ctrl+Right", "RotateImage1Click",
     &TForm1::RotateImage1Click, 10},
    {"RotateImageLeft1", "Rotate Image Left", "Ctrl+Left", "RotateImage1Click",
     &TForm1::RotateImage1Click, 20},
    {"ClearImage1", "Clear Image", "Ctrl+X", "ClearImage1Click", &TForm1::ClearImage1Click},
    {"CopyWindow1", "Copy Window", "Ctrl+Y", "CopyWindow1Click", &TForm1::CopyWindow1Click},
    {"copy1", "Copy Desktop", "Ctrl+D", "copy1Click", &TForm1::copy1Click},
    {"Restore1", "Step Back One", "Del", "Restore1Click", &TForm1::Restore1Click},
    {"N1", "", "", "", nullptr},
    {"Options1", "Floating Menu/Options", "", "Options1Click", &TForm1::Options1Click},
    {"extBox1", "Show TEXT Box", "Ctrl+B", "extBox1Click", &TForm1::extBox1Click},
    {"itleLabel1", "Show TITLE Label", "Ctrl+L", "itleLabel1Click", &TForm1::itleLabel1Click},
    {"N3", "", "", "", nullptr},
    {"StampTitle1", "ADD TITLE TEXT", "Ctrl+M", "StampTitle1Click", &TForm1::StampTitle1Click},
    {"SaveImage1", "Save Image", "", "SaveImage1Click", &TForm1::SaveImage1Click},
    {"N2", "", "", "", nullptr},
    {"EXIT1", "EXIT", "Esc", "EXIT1Click", &TForm1::EXIT1Click},
    {"Readme1", "Readme", "", "Readme1Click", &TForm1::Readme1Click},
}};

} // namespace

std::span<const CommandEntry> commandTable() {
    return kCommands;
}

bool isSeparator(const CommandEntry& entry) {
    return entry.handler == nullptr;
}

QKeySequence shortcutOf(const CommandEntry& entry) {
    return QKeySequence(QString::fromLatin1(entry.shortcut), QKeySequence::PortableText);
}
