// The requirements page.
#include "stprequirementspage.h"

#include "stpmanager.h"

TStpRequirementsPage::TStpRequirementsPage(TNoxPluginAction *action)
    : TNoxPluginPage(action, QStringLiteral("StpRequirementsPage"), tr("System Requirements for {product} {version}"),
                     "StpComponentPage"),
      fManager(TStpManager::of(plugin()))
{
}

bool TStpRequirementsPage::prepare()
{
    // Without requirements every need is met: the search goes on with the following pages.
    updateNextPages();
    return false;
}
