// Marks what the library nox_xml exports; everything else in it stays inside.
#ifndef XML_NOXXMLEXPORT_H
#define XML_NOXXMLEXPORT_H

#define NOX_XML_EXPORT __attribute__((visibility("default")))

#endif
