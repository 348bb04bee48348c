// The documentation introduction page.
#include "stpdocintropage.h"

#include "stpmanager.h"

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
