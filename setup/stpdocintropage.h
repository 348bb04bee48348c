// The documentation installer's welcome page, added by the documentation handler.
//
// Object name "StpMirefoldIntroPage"; following page "StpGetDestinationPage".
// The setup manager is looked up once, at construction, under "SetupManager" on the page's
// plug-in.
#ifndef SETUP_STPDOCINTROPAGE_H
#define SETUP_STPDOCINTROPAGE_H

#include "wizard/noxpluginpage.h"

class TStpManager;

class TStpMirefoldIntroPage : public TNoxPluginPage
{
    Q_OBJECT

public:
    // The plug-in of the action must have published its setup manager. The page does not add
    // itself to the action.
    explicit TStpMirefoldIntroPage(TNoxPluginAction *action);

public slots:
    // True: the page is always shown.
    bool prepare() override;

private:
    TStpManager *fManager;
};

#endif
