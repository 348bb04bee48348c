// The documentation introduction page.
#include "setup/stpdocintropage.h"

#include "setup/stpmanager.h"

TStpMirefoldIntroPage::TStpMirefoldIntroPage(TNoxPluginAction *action)
    : TNoxPluginPage(action, QStringLiteral("StpMirefoldIntroPage"), tr("{product} {version} Installer"),
                     "StpGetDestinationPage"),
      fManager(TStpManager::of(plugin()))
{
}

bool TStpMirefoldIntroPage::prepare()
{
    return true;
}
