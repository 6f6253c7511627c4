# Headers nearly every file of a target includes, parsed once per target instead of once per
# file: the Qt and test headers take more of a file's build time than its own code.
option(VELLUMARK_PCH "Precompile the common Qt, standard and test headers" ON)

set(VELLUMARK_PCH_ENGINE <algorithm> <array> <cstdint> <cstring> <functional> <memory>
    <optional> <span> <vector> <QByteArray> <QFile> <QFileInfo> <QImage> <QPainter> <QString>
    <QStringList>)
set(VELLUMARK_PCH_GUI ${VELLUMARK_PCH_ENGINE} <QApplication> <QDialog> <QLabel> <QLineEdit>
    <QMouseEvent> <QPushButton> <QWidget>)
set(VELLUMARK_PCH_TESTS <gtest/gtest.h> <algorithm> <functional> <vector> <QByteArray> <QDir>
    <QFile> <QImage> <QString> <QTemporaryDir>)
set(VELLUMARK_PCH_GUI_TESTS ${VELLUMARK_PCH_TESTS} <QApplication> <QTest> <QWidget>)

function(vellumark_precompile target)
    if(VELLUMARK_PCH)
        target_precompile_headers(${target} PRIVATE ${ARGN})
    endif()
endfunction()
