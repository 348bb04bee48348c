// The first page of the installation: shown only when the disk space that the requirements
// document asks for is not free. With a payload the install action makes it lead to
// "StpTmpPathPage".
//
// Object name "StpRequirementsPage"; following page "StpComponentPage".
// The setup manager is looked up once, at construction, under "SetupManager" on the page's
// plug-in.
#ifndef SETUP_STPREQUIREMENTSPAGE_H
#define SETUP_STPREQUIREMENTSPAGE_H

#include "wizard/noxpluginpage.h"

class TStpManager;

class TStpRequirementsPage : public TNoxPluginPage
{
    Q_OBJECT

public:
    // The plug-in of the action must have published its setup manager. The page does not add
    // itself to the action.
    explicit TStpRequirementsPage(TNoxPluginAction *action);

public slots:
    // Without requirements the page is skipped: it posts its following pages and answers false.
    bool prepare() override;

private:
    TStpManager *fManager;
};

#endif
