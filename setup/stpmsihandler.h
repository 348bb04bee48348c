// The handler of kind "msi": installs a Windows Installer package or applies a patch package
// (parameters "installer", "command_line", "type").
// This class gives the kind its name and its weight; the installation itself is still the base's,
// which fails.
#ifndef SETUP_STPMSIHANDLER_H
#define SETUP_STPMSIHANDLER_H

#include "stphandler.h"

class TStpMsiHandler : public TStpHandler
{
    Q_OBJECT

public:
    TStpMsiHandler(TNoxXmlElement *component, TStpManager *manager);

    // Each package counts 100 in the run's progress total.
    int weight() const override;
};

// Registers the kind "msi".
void registerMsiHandler();

#endif
