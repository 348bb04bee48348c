// The unpack page.
#include "setup/stpunpackpage.h"

#include "setup/stpmanager.h"

TStpUnpackPage::TStpUnpackPage(TNoxPluginAction *action)
    : TNoxPluginPage(action, QStringLiteral("StpUnpackPage"), tr("Unpacking software "),
                     "StpComponentPage"),
      fManager(TStpManager::of(plugin()))
{
    setImplicit(true);
}

bool TStpUnpackPage::prepare()
{
    return true;
}
