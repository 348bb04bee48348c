// The documentation introduction page.
#include "stpdocintropage.h"

#include <QLabel>
#include <QVBoxLayout>

#include "core/noxvariables.h"
#include "io/noxsystem.h"
#include "stpmanager.h"

TStpMirefoldIntroPage::TStpMirefoldIntroPage(TNoxPluginAction *action)
    : TNoxPluginPage(action, QStringLiteral("StpMirefoldIntroPage"), tr("{product} {version} Installer"),
                     "StpGetDestinationPage"),
      fManager(TStpManager::of(plugin()))
{
}

QString TStpMirefoldIntroPage::title() const
{
    return noxStripWhiteSpace(noxExpandVariables(tr("{product} {version} Installer"), fManager, false), 1);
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
    auto *layout = new QVBoxLayout(frame);
    layout->setObjectName(QStringLiteral("mainLayout"));
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);

    fHead = new QLabel(frame);
    fHead->setObjectName(QStringLiteral("fpHead"));
    fHead->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    fHead->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    fHead->setWordWrap(true);
    fHead->setTextFormat(Qt::RichText);
    fHead->setText(noxExpandVariables(
        tr("Welcome to the {product} installer.<p>This utility will guide you through the process of installing "
           "your documentation. If you choose to not install the documentation, you can read it directly off the "
           "CD, or access it from our external website. For further details on these choices, please refer to the "
           "installation guide provided as a PDF on the Larkspan CD.<p>Click Next to install the {product}."),
        fManager, false));
    layout->addWidget(fHead);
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
