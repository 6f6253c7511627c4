#pragma once

#include <QKeySequence>
#include <span>

class TForm1;

// The command menu, in menu order. The popup menu, the shortcuts and the Menu window's
// command list are all built from this one table; a command's position is its index.
struct CommandEntry {
    const char* itemName;    // empty for a separator
    const char* caption;     // shown exactly, no accelerator letters
    const char* shortcut;    // portable key text, empty for none
    const char* handlerName; // for tests and the readme
    void (TForm1::*handler)();
    int tag = 0; // tells apart items that share a handler
};

std::span<const CommandEntry> commandTable();

bool isSeparator(const CommandEntry& entry);
QKeySequence shortcutOf(const CommandEntry& entry);
