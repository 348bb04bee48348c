// Unpacks the whole payload and points the setup manager at the unpacked configuration. The
// install action has the page only when the program carries a payload. It asks nothing: once
// shown it shows the window, works from the event loop (unpack()) and moves on by itself.
//
// The files go below a directory of this run's own inside "tmp_path" (see
// TStpInstallAction::makeUnpackDirectory()); after a successful unpack "tmp_path" names that
// directory, through the descriptor held since it was made, for the rest of the run (in memory
// only), so that the pages after this one find the configuration there. Showing the page again unpacks afresh: what an earlier unpack left is
// removed first.
//
// When unpacking fails the page stays, with the error in its heading and Next disabled: the user
// may go back and choose another directory, or close the program. Nothing unpacked is left behind.
//
// The page is implicit: Back never returns to it. Object name "StpUnpackPage"; following page
// "StpComponentPage". Widgets: "fpHead" and "methodMsg" in the layout "mainLayout".
// The setup manager is looked up once, at construction, under "SetupManager" on the page's
// plug-in.
#ifndef SETUP_STPUNPACKPAGE_H
#define SETUP_STPUNPACKPAGE_H

#include "setup/stpexport.h"

#include <QPointer>

#include "wizard/noxpluginpage.h"

class QLabel;
class TStpManager;

class STP_EXPORT TStpUnpackPage : public TNoxPluginPage
{
    Q_OBJECT

public:
    // The plug-in of the action must have published its setup manager. The page does not add
    // itself to the action.
    explicit TStpUnpackPage(TNoxPluginAction *action);

public slots:
    // True: the page is always shown.
    bool prepare() override;
    bool build(TNoxFrame *frame) override;
    // Shows the window, disables Next and has unpack() run from the event loop.
    bool showing() override;
    // Unpacks, configures the setup manager when it has no configuration of its own yet (or one
    // from an earlier unpack), loads the manager's translation modules from the unpacked files
    // and moves on; on failure shows the error and stays. Does nothing once the page is no longer
    // its action's current page or the program is shutting down.
    void unpack();

private:
    // Shows why unpacking below directory failed; reason may be empty.
    void fail(const QString &directory, const QString &reason);

    TStpManager *fManager;
    QPointer<QLabel> fHead;
    QPointer<QLabel> fMessage;
};

#endif
