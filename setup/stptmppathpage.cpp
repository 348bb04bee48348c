// The temporary-directory page.
#include "stptmppathpage.h"

#include "stpmanager.h"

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
