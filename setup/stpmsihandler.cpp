// The "msi" handler.
#include "stpmsihandler.h"

#include "stpconfig.h"
#include "stpmanager.h"

namespace {

TStpHandler *makeMsiHandler(TStpManager *manager, TNoxXmlElement *component)
{
    return new TStpMsiHandler(component, manager);
}

} // namespace

TStpMsiHandler::TStpMsiHandler(TNoxXmlElement *component, TStpManager *manager) : TStpHandler(component, manager, "msi")
{
}

int TStpMsiHandler::weight() const
{
    return 100;
}

void registerMsiHandler()
{
    TStpManager::registerHandlerFactory(StpConfig::KindInstallerPackage, makeMsiHandler);
}
