// The reboot page.
#include "stprebootpage.h"

#include <QLabel>
#include <QVBoxLayout>

#include "core/noxvariables.h"
#include "stpmanager.h"
#include "stppagelayout.h"
#include "wizard/noxpluginaction.h"

TStpRebootPage::TStpRebootPage(TNoxPluginAction *action)
    : TNoxPluginPage(action, QStringLiteral("StpRebootPage"), tr("Reboot Required "), nullptr),
      fManager(TStpManager::of(plugin()))
{}

QString TStpRebootPage::sideBarImageName() const
{
    return fManager ? fManager->sideBarImageName() : QString();
}

bool TStpRebootPage::prepare()
{
    fManager = TStpManager::of(plugin());
    const bool reboot = fManager && fManager->needReboot();
    setLastPage(reboot);
    if (TNoxPluginAction *owner = action())
        owner->setFinish(reboot);
    return reboot;
}

bool TStpRebootPage::build(TNoxFrame *frame)
{
    TNoxPluginPage::build(frame);
    QVBoxLayout *layout = StpPageLayout::mainLayout(frame);
    // The product's name is a setup parameter: an entry of the setup manager.
    fHeading = StpPageLayout::addLabel(
        layout, QStringLiteral("fpHead"), QSizePolicy::Expanding, QSizePolicy::Preferred,
        TStpManager::unknownInWords(noxExpandVariables(
            tr("One of the setup components for {product} needs to have the system rebooted in order to complete "
               "installation. Please reboot your computer and then run setup again."),
            fManager, false)));
    return true;
}

bool TStpRebootPage::showing()
{
    emit background(false);
    return true;
}

bool TStpRebootPage::hiding()
{
    return true;
}
