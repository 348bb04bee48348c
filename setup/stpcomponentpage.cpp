// The component page.
#include "stpcomponentpage.h"

#include "stpmanager.h"
#include "wizard/noxpluginaction.h"

TStpComponentPage::TStpComponentPage(TNoxPluginAction *action)
    : TNoxPluginPage(action, QStringLiteral("StpComponentPage"), tr("Please choose components for {product} {version}"),
                     "StpListPage"),
      fManager(TStpManager::of(plugin()))
{
}

bool TStpComponentPage::prepare()
{
    if (TNoxPluginAction *owner = action())
        owner->enableNext(false);
    if (!fManager || fManager->groupCount() == 0) {
        updateNextPages();
        return false;
    }
    return true;
}
