// Marks what the library nox_ui exports; everything else in it stays inside.
#ifndef UI_NOXUIEXPORT_H
#define UI_NOXUIEXPORT_H

#define NOX_UI_EXPORT __attribute__((visibility("default")))

#endif
