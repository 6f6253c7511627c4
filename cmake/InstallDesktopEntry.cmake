# Install-time step: writes the desktop entry with the installed executable's full path, so
# that the menu lists the program and a file manager starts it even when the prefix's bin
# folder is not on PATH; then, outside a package build (no DESTDIR), refreshes the prefix's
# desktop database, where file managers look up which programs open a type, and an icon
# cache that is already there, since a stale one hides the new icon.
#
# Set before it: VELLUMARK_DESKTOP_SOURCE, VELLUMARK_BINDIR, VELLUMARK_DATADIR.

function(under_prefix folder out)
    if(IS_ABSOLUTE "${folder}")
        set(${out} "${folder}" PARENT_SCOPE)
    else()
        set(${out} "${CMAKE_INSTALL_PREFIX}/${folder}" PARENT_SCOPE)
    endif()
endfunction()

under_prefix("${VELLUMARK_BINDIR}" bin)
under_prefix("${VELLUMARK_DATADIR}" data)
get_filename_component(name "${VELLUMARK_DESKTOP_SOURCE}" NAME)
file(READ "${VELLUMARK_DESKTOP_SOURCE}" entry)

set(executable "${bin}/vellumark")
# Characters that need the entry's two levels of escaping keep the plain name instead.
if(executable MATCHES "[\"`$\\\\%]")
    message(STATUS "The desktop entry runs \"vellumark\" from PATH: ${executable} has characters "
                   "an Exec line cannot take unescaped")
else()
    string(REPLACE "\nExec=vellumark " "\nExec=\"${executable}\" " entry "${entry}")
    string(REPLACE "\nTryExec=vellumark\n" "\nTryExec=${executable}\n" entry "${entry}")
    if(NOT entry MATCHES "\nExec=\"" OR NOT entry MATCHES "\nTryExec=/")
        message(FATAL_ERROR "${VELLUMARK_DESKTOP_SOURCE}: no Exec=vellumark or TryExec=vellumark line")
    endif()
endif()

set(applications "$ENV{DESTDIR}${data}/applications")
message(STATUS "Installing: ${applications}/${name}")
file(MAKE_DIRECTORY "${applications}")
file(WRITE "${applications}/${name}" "${entry}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${applications}/${name}")

if("$ENV{DESTDIR}" STREQUAL "")
    find_program(UPDATE_DESKTOP_DATABASE update-desktop-database)
    if(UPDATE_DESKTOP_DATABASE)
        execute_process(COMMAND "${UPDATE_DESKTOP_DATABASE}" -q "${applications}")
    endif()
    find_program(GTK_UPDATE_ICON_CACHE NAMES gtk-update-icon-cache gtk4-update-icon-cache)
    if(GTK_UPDATE_ICON_CACHE AND EXISTS "${data}/icons/hicolor/icon-theme.cache")
        execute_process(COMMAND "${GTK_UPDATE_ICON_CACHE}" -q -t -f "${data}/icons/hicolor")
    endif()
endif()
