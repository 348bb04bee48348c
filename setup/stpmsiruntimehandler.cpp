// The "msiRuntime" handler.
#include "setup/stpmsiruntimehandler.h"

#include "setup/stpconfig.h"
#include "setup/stpmanager.h"

namespace {

TStpHandler *makeInstMsiHandler(TStpManager *manager, TNoxXmlElement *component)
{
    return new TStpInstMsiHandler(component, manager);
}

} // namespace

TStpInstMsiHandler::TStpInstMsiHandler(TNoxXmlElement *component, TStpManager *manager) : TStpHandler(component, manager, "msiRuntime")
{
}

void registerInstMsiHandler()
{
    TStpManager::registerHandlerFactory(StpConfig::KindInstallerRuntime, makeInstMsiHandler);
}
