// The documentation destination page.
#include "stpdocdestinationpage.h"

#include "stpmanager.h"

TStpGetDestinationPage::TStpGetDestinationPage(TNoxPluginAction *action)
    : TNoxPluginPage(action, QStringLiteral("StpGetDestinationPage"), tr("Select destination for {product} {version}"),
                     "StpListPage"),
      fManager(TStpManager::of(plugin()))
{
}

bool TStpGetDestinationPage::prepare()
{
    return true;
}
