// Marks what the library nox_core exports; everything else in it stays inside.
#ifndef CORE_NOXCOREEXPORT_H
#define CORE_NOXCOREEXPORT_H

#define NOX_CORE_EXPORT __attribute__((visibility("default")))

#endif
