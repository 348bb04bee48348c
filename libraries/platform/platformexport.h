// Marks what the library nox_platform exports; everything else in it stays inside.
#ifndef PLATFORM_PLATFORMEXPORT_H
#define PLATFORM_PLATFORMEXPORT_H

#define NOX_PLATFORM_EXPORT __attribute__((visibility("default")))

#endif
