// Marks what the library nox_io exports; everything else in it stays inside.
#ifndef IO_NOXIOEXPORT_H
#define IO_NOXIOEXPORT_H

#define NOX_IO_EXPORT __attribute__((visibility("default")))

#endif
