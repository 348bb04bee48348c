// The unpack page.
#include "stpunpackpage.h"

#include "stpmanager.h"

TStpUnpackPage::TStpUnpackPage(TNoxPluginAction *action)
    : TNoxPluginPage(action, QStringLiteral("StpUnpackPage"), tr("Unpacking software "), "StpComponentPage"),
      fManager(TStpManager::of(plugin()))
{
    setImplicit(true);
}

bool TStpUnpackPage::prepare()
{
    return true;
}
