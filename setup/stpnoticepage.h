// A setup page that tells the user one thing: a heading "fpHead" (expanding across, preferred
// height, word-wrapped, at the top left) in the layout "mainLayout". Showing it shows the main
// window. The documentation installer's welcome page and the reboot page are such pages.
//
// The setup manager is looked up at construction, under "SetupManager" on the page's plug-in. The
// heading's {name} references are expanded from the manager's entries when the page is built, and
// those that it lacks are said in words. The side-bar image is the setup manager's
// (StpPage::sideBarImageName()).
#ifndef SETUP_STPNOTICEPAGE_H
#define SETUP_STPNOTICEPAGE_H

#include "setup/stpexport.h"

#include <QPointer>

#include "wizard/noxpluginpage.h"

class QLabel;
class TStpManager;

class STP_EXPORT TStpNoticePage : public TNoxPluginPage
{
    Q_OBJECT

public:
    QString sideBarImageName() const override;

public slots:
    // The heading with headingText(), in the layout "mainLayout"; true.
    bool build(TNoxFrame *frame) override;
    // Shows the main window; true.
    bool showing() override;

protected:
    // The plug-in of the action should have published its setup manager. The page does not add
    // itself to the action.
    TStpNoticePage(TNoxPluginAction *action, const QString &name, const QString &title, const char *pageNames);

    // The heading's text before expansion; asked when the page is built, so that it is translated
    // with the catalogues loaded by then.
    virtual QString headingText() const = 0;
    // Null until the page is built.
    QLabel *heading() const;
    TStpManager *setupManager() const { return fManager; }
    // Looks the setup manager up again on the page's plug-in.
    void findSetupManager();

private:
    QPointer<QLabel> fHeading;
    TStpManager *fManager;
};

#endif
