// Chooses the directory that the payload is unpacked into (the global entry "tmp_path"). The install
// action has it only when the program carries a payload.
//
// Object name "StpTmpPathPage"; following page "StpUnpackPage".
// The setup manager is looked up once, at construction, under "SetupManager" on the page's
// plug-in.
#ifndef SETUP_STPTMPPATHPAGE_H
#define SETUP_STPTMPPATHPAGE_H

#include "wizard/noxpluginpage.h"

class TStpManager;

class TStpTmpPathPage : public TNoxPluginPage
{
    Q_OBJECT

public:
    // The plug-in of the action must have published its setup manager. The page does not add
    // itself to the action.
    explicit TStpTmpPathPage(TNoxPluginAction *action);

public slots:
    // True: the user is asked for the directory.
    bool prepare() override;

private:
    TStpManager *fManager;
};

#endif
