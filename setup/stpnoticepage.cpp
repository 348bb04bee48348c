// The page that tells the user one thing.
#include "stpnoticepage.h"

#include <QLabel>
#include <QVBoxLayout>

#include "stpmanager.h"
#include "stppage.h"
#include "stppagelayout.h"

// The manager is looked up only here; one published on the plug-in later is seen only after
// findSetupManager() runs.
TStpNoticePage::TStpNoticePage(TNoxPluginAction *action, const QString &name, const QString &title,
                               const char *pageNames)
    : TNoxPluginPage(action, name, title, pageNames), fManager(TStpManager::of(plugin()))
{}

QString TStpNoticePage::sideBarImageName() const
{
    return StpPage::sideBarImageName(this, fManager);
}

QLabel *TStpNoticePage::heading() const
{
    return fHeading;
}

void TStpNoticePage::findSetupManager()
{
    fManager = TStpManager::of(plugin());
}

bool TStpNoticePage::build(TNoxFrame *frame)
{
    // headingText() is asked only at build time, and its references are expanded against whichever
    // manager was found by then, at construction or by findSetupManager().
    TNoxPluginPage::build(frame);
    QVBoxLayout *layout = StpPageLayout::mainLayout(frame);
    // The product's name is a setup parameter: an entry of the setup manager.
    fHeading = StpPageLayout::addLabel(layout, QStringLiteral("fpHead"), QSizePolicy::Expanding, QSizePolicy::Preferred,
                                       StpPage::inWords(headingText(), fManager));
    return true;
}

bool TStpNoticePage::showing()
{
    // Passing false asks for the main window to be shown rather than kept in the background.
    emit background(false);
    return true;
}
