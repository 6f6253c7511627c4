#pragma once

#include <QString>
#include <functional>

// Opens a document or a folder with the desktop's program for it, without waiting; calls
// failed, perhaps later, when no program took it.
void openWithDesktop(const QString& path, const std::function<void()>& failed);
