// Lets the user choose the directory that the documentation is copied to, added by the
// documentation handler.
//
// Object name "StpGetDestinationPage"; following page "StpListPage".
// The setup manager is looked up once, at construction, under "SetupManager" on the page's
// plug-in.
#ifndef SETUP_STPDOCDESTINATIONPAGE_H
#define SETUP_STPDOCDESTINATIONPAGE_H

#include "wizard/noxpluginpage.h"

class TStpManager;

class TStpGetDestinationPage : public TNoxPluginPage
{
    Q_OBJECT

public:
    // The plug-in of the action must have published its setup manager. The page does not add
    // itself to the action.
    explicit TStpGetDestinationPage(TNoxPluginAction *action);

public slots:
    // True: the page is always shown.
    bool prepare() override;

private:
    TStpManager *fManager;
};

#endif
