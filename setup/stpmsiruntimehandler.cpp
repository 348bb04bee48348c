// The "msiRuntime" handler.
#include "stpmsiruntimehandler.h"

#include "stpconfig.h"
#include "stpmanager.h"

namespace {

TStpHandler *makeInstMsiHandler(TStpManager *manager, TNoxXmlElement *component)
{
    return new TStpInstMsiHandler(component, manager);
}

} // namespace

TStpInstMsiHandler::TStpInstMsiHandler(TNoxXmlElement *component, TStpManager *manager)
    : TStpHandler(component, manager, "msiRuntime")
{
}

void registerInstMsiHandler()
{
    TStpManager::registerHandlerFactory(StpConfig::KindInstallerRuntime, makeInstMsiHandler);
}
