// Marks what the setup plug-in's library stp_setup exports; everything else in it stays inside.
#ifndef SETUP_STPEXPORT_H
#define SETUP_STPEXPORT_H

#define STP_EXPORT __attribute__((visibility("default")))

#endif
