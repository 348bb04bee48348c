// Tells the user to reboot when a component asked for it, and to run the setup again; it does not
// reboot the computer itself. Then it is the last page of a finished task, so leaving it ends the
// program.
//
// Object name "StpRebootPage"; no following page. The heading expands {product} from the setup
// manager's entries; the side-bar image is the setup manager's. The setup manager is looked up at
// construction, under "SetupManager" on the page's plug-in, and again by prepare().
#ifndef SETUP_STPREBOOTPAGE_H
#define SETUP_STPREBOOTPAGE_H

#include "setup/stpexport.h"

#include "stpnoticepage.h"

class STP_EXPORT TStpRebootPage : public TStpNoticePage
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

protected:
    QString headingText() const override;
};

#endif
