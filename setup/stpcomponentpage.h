// Lets the user choose among alternative components; shown only when a component of the
// configuration has a "group" element.
//
// Object name "StpComponentPage"; following page "StpListPage".
// The setup manager is looked up once, at construction, under "SetupManager" on the page's
// plug-in.
#ifndef SETUP_STPCOMPONENTPAGE_H
#define SETUP_STPCOMPONENTPAGE_H

#include "wizard/noxpluginpage.h"

class TStpManager;

class TStpComponentPage : public TNoxPluginPage
{
    Q_OBJECT

public:
    // The plug-in of the action must have published its setup manager. The page does not add
    // itself to the action.
    explicit TStpComponentPage(TNoxPluginAction *action);

public slots:
    // Disables Next; without grouped components the page posts its following pages and answers
    // false, else true.
    bool prepare() override;

private:
    TStpManager *fManager;
};

#endif
