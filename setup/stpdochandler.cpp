// The "mirefoldinstaller" handler.
#include "stpdochandler.h"

#include "stpconfig.h"
#include "stpmanager.h"

namespace {

TStpHandler *makeMirefoldHandler(TStpManager *manager, TNoxXmlElement *component)
{
    return new TStpMirefoldHandler(component, manager);
}

} // namespace

TStpMirefoldHandler::TStpMirefoldHandler(TNoxXmlElement *component, TStpManager *manager)
    : TStpHandler(component, manager, "mirefoldinstaller")
{
}

void registerMirefoldHandler()
{
    TStpManager::registerHandlerFactory(StpConfig::KindDocumentation, makeMirefoldHandler);
}
