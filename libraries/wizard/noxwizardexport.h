// Marks what the library nox_wizard exports; everything else in it stays inside.
#ifndef WIZARD_NOXWIZARDEXPORT_H
#define WIZARD_NOXWIZARDEXPORT_H

#define NOX_WIZARD_EXPORT __attribute__((visibility("default")))

#endif
