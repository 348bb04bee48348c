// Before the application object exists: whether the window system that the toolkit is going to use
// can be reached. Without these checks a machine that lacks a display, or a library of the
// toolkit's X11 platform plug-in, ends in the toolkit's abort and a core dump; with them the
// program says in one line what is missing and exits with kExitNoWindowSystem.
//
// Order in main: missingWindowSystem() first (print its line and exit when it returns one), then
// a PlatformStartGuard on the stack around the construction of the QApplication only.
#ifndef INSTALL_DISPLAYCHECK_H
#define INSTALL_DISPLAYCHECK_H

#include <QString>
#include <QtGlobal>

// The exit status of a program that could not open its window.
constexpr int kExitNoWindowSystem = 4;

// What keeps the window from opening, in one line ("no display: ..."), or an empty text when the
// display is named and the platform plug-in loads. Only the X11 platform ("xcb", the default) is
// checked here; other platforms are left to the guard below.
QString missingWindowSystem();

// The Debian package that provides a library of the X11 platform plug-in, by its file name as the
// dynamic loader names it ("libxkbcommon-x11.so.0"); empty when not known.
QString packageOfLibrary(const QString &library);

// While it lives, a fatal message of the toolkit (its platform plug-in could not start, e.g. the
// display named does not answer) prints one line with the toolkit's reason and ends the process
// with kExitNoWindowSystem instead of aborting. The previous message handler is restored on
// destruction.
class PlatformStartGuard
{
public:
    PlatformStartGuard();
    ~PlatformStartGuard();
    PlatformStartGuard(const PlatformStartGuard &) = delete;
    PlatformStartGuard &operator=(const PlatformStartGuard &) = delete;
};

#endif
