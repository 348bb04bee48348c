// The installation list page.
#include "stplistpage.h"

#include "stpmanager.h"

TStpListPage::TStpListPage(TNoxPluginAction *action)
    : TNoxPluginPage(action, QStringLiteral("StpListPage"), tr("Installing {product} {version}"), "StpRebootPage"),
      fManager(TStpManager::of(plugin()))
{
}

bool TStpListPage::prepare()
{
    return true;
}
