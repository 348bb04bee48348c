// Unpacks the payload below "tmp_path" and points the setup manager at the unpacked configuration.
// The install action has it only when the program carries a payload. The page is implicit: Back
// never returns to it.
//
// Object name "StpUnpackPage"; following page "StpComponentPage".
// The setup manager is looked up once, at construction, under "SetupManager" on the page's
// plug-in.
#ifndef SETUP_STPUNPACKPAGE_H
#define SETUP_STPUNPACKPAGE_H

#include "wizard/noxpluginpage.h"

class TStpManager;

class TStpUnpackPage : public TNoxPluginPage
{
    Q_OBJECT

public:
    // The plug-in of the action must have published its setup manager. The page does not add
    // itself to the action.
    explicit TStpUnpackPage(TNoxPluginAction *action);

public slots:
    // True: the page is always shown.
    bool prepare() override;

private:
    TStpManager *fManager;
};

#endif
