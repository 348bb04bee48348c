// Runs the installation (TStpManager::start()) and shows each component's state.
//
// Object name "StpListPage"; following page "StpRebootPage".
// The setup manager is looked up once, at construction, under "SetupManager" on the page's
// plug-in.
#ifndef SETUP_STPLISTPAGE_H
#define SETUP_STPLISTPAGE_H

#include "wizard/noxpluginpage.h"

class TStpManager;

class TStpListPage : public TNoxPluginPage
{
    Q_OBJECT

public:
    // The plug-in of the action must have published its setup manager. The page does not add
    // itself to the action.
    explicit TStpListPage(TNoxPluginAction *action);

public slots:
    // True: the page is always shown.
    bool prepare() override;

private:
    TStpManager *fManager;
};

#endif
