// Tells the user to reboot when a component asked for it; then it is the last page of a finished
// task.
//
// Object name "StpRebootPage"; no following page.
// The setup manager is looked up once, at construction, under "SetupManager" on the page's
// plug-in.
#ifndef SETUP_STPREBOOTPAGE_H
#define SETUP_STPREBOOTPAGE_H

#include "wizard/noxpluginpage.h"

class TStpManager;

class TStpRebootPage : public TNoxPluginPage
{
    Q_OBJECT

public:
    // The plug-in of the action must have published its setup manager. The page does not add
    // itself to the action.
    explicit TStpRebootPage(TNoxPluginAction *action);

public slots:
    // Shown only when the setup manager needs a reboot; marks the page last and the task finished
    // exactly then.
    bool prepare() override;

private:
    TStpManager *fManager;
};

#endif
