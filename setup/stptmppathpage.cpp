// The temporary-directory page.
#include "setup/stptmppathpage.h"

#include "setup/stpmanager.h"

TStpTmpPathPage::TStpTmpPathPage(TNoxPluginAction *action)
    : TNoxPluginPage(action, QStringLiteral("StpTmpPathPage"), tr("Please choose a directory for temporary files"),
                     "StpUnpackPage"),
      fManager(TStpManager::of(plugin()))
{
}

bool TStpTmpPathPage::prepare()
{
    return true;
}
