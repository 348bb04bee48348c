// The reboot page.
#include "stprebootpage.h"

#include "stpmanager.h"
#include "wizard/noxpluginaction.h"

TStpRebootPage::TStpRebootPage(TNoxPluginAction *action)
    : TNoxPluginPage(action, QStringLiteral("StpRebootPage"), tr("Reboot Required "), nullptr),
      fManager(TStpManager::of(plugin()))
{
}

bool TStpRebootPage::prepare()
{
    const bool reboot = fManager && fManager->needReboot();
    setLastPage(reboot);
    if (TNoxPluginAction *owner = action())
        owner->setFinish(reboot);
    return reboot;
}
