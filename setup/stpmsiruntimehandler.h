// The handler of kind "msiRuntime": runs the installer of the Windows Installer runtime (parameters
// "installer", "version") and asks for a reboot when that installer does.
// This class gives the kind its name; the installation itself is still the base's, which fails.
#ifndef SETUP_STPMSIRUNTIMEHANDLER_H
#define SETUP_STPMSIRUNTIMEHANDLER_H

#include "stphandler.h"

class TStpInstMsiHandler : public TStpHandler
{
    Q_OBJECT

public:
    TStpInstMsiHandler(TNoxXmlElement *component, TStpManager *manager);
};

// Registers the kind "msiRuntime".
void registerInstMsiHandler();

#endif
