// The documentation introduction page.
#include "stpdocintropage.h"

#include <QLabel>
#include <QVBoxLayout>

#include "core/noxvariables.h"
#include "io/noxsystem.h"
#include "stpmanager.h"
#include "stppagelayout.h"

TStpMirefoldIntroPage::TStpMirefoldIntroPage(TNoxPluginAction *action)
    : TNoxPluginPage(action, QStringLiteral("StpMirefoldIntroPage"), tr("{product} {version} Installer"),
                     "StpGetDestinationPage"),
      fManager(TStpManager::of(plugin()))
{}

QString TStpMirefoldIntroPage::title() const
{
    return TStpManager::unknownInWords(
        noxStripWhiteSpace(noxExpandVariables(tr("{product} {version} Installer"), fManager, false), 1));
}

QString TStpMirefoldIntroPage::sideBarImageName() const
{
    return fManager ? fManager->sideBarImageName() : TNoxPluginPage::sideBarImageName();
}

bool TStpMirefoldIntroPage::prepare()
{
    return true;
}

bool TStpMirefoldIntroPage::build(TNoxFrame *frame)
{
    TNoxPluginPage::build(frame);
    QVBoxLayout *layout = StpPageLayout::mainLayout(frame);
    fHead = StpPageLayout::addLabel(
        layout, QStringLiteral("fpHead"), QSizePolicy::Expanding, QSizePolicy::Preferred,
        TStpManager::unknownInWords(noxExpandVariables(
            tr("Welcome to the {product} installer.<p>This utility will guide you through the process of installing "
               "your documentation. If you choose to not install the documentation, you can read it directly off "
               "the CD, or access it from our external website. For further details on these choices, please refer "
               "to the installation guide provided as a PDF on the Larkspan CD.<p>Click Next to install the "
               "{product}."),
            fManager, false)));
    // The welcome text is formatted.
    fHead->setTextFormat(Qt::RichText);
    return true;
}

bool TStpMirefoldIntroPage::showing()
{
    emit background(false);
    emit enableNext(true);
    return true;
}

bool TStpMirefoldIntroPage::hiding()
{
    return true;
}
