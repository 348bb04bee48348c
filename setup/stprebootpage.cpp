// The reboot page.
#include "stprebootpage.h"

#include "stpconfig.h"
#include "stpmanager.h"
#include "wizard/noxpluginaction.h"

// Builds the reboot notice page on the shared notice-page base and decides in prepare() whether it
// appears at all.
TStpRebootPage::TStpRebootPage(TNoxPluginAction *action)
    : TStpNoticePage(action, StpPageName::Reboot, tr("Reboot Required "), nullptr)
{}

bool TStpRebootPage::prepare()
{
    // Looks the manager up afresh each time; without one the page is skipped and the task is not
    // marked finished.
    findSetupManager();
    const bool reboot = setupManager() && setupManager()->needReboot();
    setLastPage(reboot);
    if (TNoxPluginAction *owner = action())
        owner->setFinish(reboot);
    return reboot;
}

QString TStpRebootPage::headingText() const
{
    return tr("One of the setup components for {product} needs to have the system rebooted in order to complete "
              "installation. Please reboot your computer and then run setup again.");
}
