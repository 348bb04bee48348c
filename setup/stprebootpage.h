// Tells the user to reboot when a component asked for it, and to run the setup again; it does not
// reboot the computer itself. Then it is the last page of a finished task, so leaving it ends the
// program.
//
// Object name "StpRebootPage"; no following page. The setup manager is looked up at construction,
// under "SetupManager" on the page's plug-in, and again by prepare().
#ifndef SETUP_STPREBOOTPAGE_H
#define SETUP_STPREBOOTPAGE_H

#include "setup/stpexport.h"

#include <QPointer>

#include "wizard/noxpluginpage.h"

class QLabel;
class TStpManager;

class STP_EXPORT TStpRebootPage : public TNoxPluginPage
{
    Q_OBJECT

public:
    // The plug-in of the action must have published its setup manager. The page does not add
    // itself to the action.
    explicit TStpRebootPage(TNoxPluginAction *action);

    // The setup manager's side-bar image.
    QString sideBarImageName() const override;

public slots:
    // Shown only when the setup manager needs a reboot; marks the page last and the task finished
    // exactly then.
    bool prepare() override;
    bool build(TNoxFrame *frame) override;
    // Shows the main window.
    bool showing() override;
    bool hiding() override;

private:
    QPointer<QLabel> fHeading;
    TStpManager *fManager;
};

#endif
