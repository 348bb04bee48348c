// Unpacks the whole payload and points the setup manager at the unpacked configuration. The
// install action has the page only when the program carries a payload. It asks nothing: once
// shown it shows the window, starts the unpack from the event loop (unpack()) on a thread of its
// own (TStpUnpackJob), shows its progress, and moves on by itself once the files are there. Close,
// the close box, a stop signal or leaving the page stop the unpack at once; what it wrote is then
// removed with the unpack directory.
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
#include <QTimer>

#include "wizard/noxpluginpage.h"

class QLabel;
class TStpManager;
class TStpUnpackJob;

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
    // An unpack under way stops, and what it wrote is removed.
    bool hiding() override;
    // Stops an unpack under way, then ends the program as on any page.
    void cancel() override;
    // Starts unpacking into a new unpack directory; unpacked() goes on once the files are there.
    // Does nothing once the page is no longer its action's current page or the program is
    // shutting down.
    void unpack();
    // Stops an unpack under way and waits for its thread (a fraction of a second); what it wrote
    // stays for the payload's clean(). The install action calls it before it removes the files.
    void stopUnpacking();

public:
    // Whether an unpack is under way.
    bool isUnpacking() const;

private:
    // The progress of the unpack under way on the window's bar.
    void showProgress();
    // The unpack ended by itself: configures the setup manager when it has no configuration of
    // its own yet (or one from an earlier unpack), loads the manager's translation modules from
    // the unpacked files and moves on; on failure removes what was written, shows the error and
    // stays.
    void unpacked(bool succeeded, const QString &reason);
    // Shows why unpacking below directory failed; reason may be empty.
    void fail(const QString &directory, const QString &reason);

    TStpManager *fManager;
    QPointer<QLabel> fHead;
    QPointer<QLabel> fMessage;
    TStpUnpackJob *fJob;
    QTimer fProgress;
    // Of the unpack under way: the directory named to the user, the one unpacked before (if any)
    // and the new one.
    QString fShownPath;
    QString fEarlier;
    QString fDestination;
};

#endif
