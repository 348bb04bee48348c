// The handler of kind "mirefoldinstaller": copies a documentation tree (parameters "srcdir",
// "size") to a directory that the user chooses on its two pages.
// This class gives the kind its name; the copy itself and the pages are still the base's, so
// setup() fails and no page is added.
#ifndef SETUP_STPDOCHANDLER_H
#define SETUP_STPDOCHANDLER_H

#include "stphandler.h"

class TStpMirefoldHandler : public TStpHandler
{
    Q_OBJECT

public:
    TStpMirefoldHandler(TNoxXmlElement *component, TStpManager *manager);
};

// Registers the kind "mirefoldinstaller".
void registerMirefoldHandler();

#endif
