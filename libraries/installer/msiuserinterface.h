// What a program with a user interface calls once, at its start, before it uses the installer
// service: attach() sends the package library's warnings to the program's trace and has
// installations with the internal interface show the installer's progress window
// (MsiProgressWindow). Part of the window's library (nox_installer_window).
#ifndef INSTALLER_MSIUSERINTERFACE_H
#define INSTALLER_MSIUSERINTERFACE_H

#include "installer/installerexport.h"

#include <QString>

namespace MsiUserInterface {

// Where the package library's warnings go: one line of text each.
using Trace = void (*)(const QString &line);

// The package library (libmsi) warns on standard error about what a package lacks ("Couldn't find
// id for Property", "table not found") whenever a product's state is asked; nothing there is the
// user's concern. From now on those warnings and messages of the whole process that name no log
// domain go to trace instead (none: they are dropped), and the internal interface shows
// MsiProgressWindow. A later call replaces the trace.
NOX_INSTALLER_EXPORT void attach(Trace trace);

} // namespace MsiUserInterface

#endif
