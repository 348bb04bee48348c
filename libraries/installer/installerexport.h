// Marks what the library nox_installer exports; everything else in it stays inside.
#ifndef INSTALLER_INSTALLEREXPORT_H
#define INSTALLER_INSTALLEREXPORT_H

#define NOX_INSTALLER_EXPORT __attribute__((visibility("default")))

#endif
