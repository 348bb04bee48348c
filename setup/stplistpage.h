// Runs the installation (TStpManager::start()) and shows each component's state.
//
// Object name "StpListPage"; following page "StpRebootPage". The page is always shown. The setup
// manager is looked up once, at construction, under "SetupManager" on the page's plug-in; the
// action's object values "FreeSpaceMonitors" and "__payload__" are read when a run needs them.
//
// Every showing() starts a run from the event loop (start(), then _startImpl()): the buttons are
// disabled, "Next >" reads "Done" and "Close" reads "Cancel". During the run the page shows one
// row per component that is enabled and neither quiet nor silent, with the image of its state
// (stateImageName()), the handlers' progress texts and messages in its message label, and relays
// the progress and the handlers' requests to hide or show the window and to enable "Cancel"; the
// free-space monitors sample on their timer and at progress reports: when the range changes and each
// time the bar enters another twentieth of it.
//
// After the run the task is finished; the page is its last page unless a reboot is needed (then
// the reboot page follows), and the unpacked files are removed. The page stays, with only "Done"
// enabled and the window shown, when the run failed (no configuration loaded, a component
// failed, a handler reported an error or a fatal message) or when the configuration's
// "display_status" is "always" in any case; otherwise it moves on by itself. Either way the
// monitors then stop and take a last sample.
#ifndef SETUP_STPLISTPAGE_H
#define SETUP_STPLISTPAGE_H

#include "setup/stpexport.h"

#include <QHash>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <utility>

#include "stp.h"
#include "stphandlerrows.h"
#include "wizard/noxpluginpage.h"

class QLabel;
class QTreeWidgetItem;
class TNoxFreeDiskSpaceMonitor;
class TNoxFreeDiskSpaceMonitorCollection;
class TStpHandler;
class TStpListView;
class TStpManager;

class STP_EXPORT TStpListPage : public TNoxPluginPage
{
    Q_OBJECT

public:
    // The plug-in of the action must have published its setup manager. The page does not add
    // itself to the action.
    explicit TStpListPage(TNoxPluginAction *action);

    // "Installing {product} {version}" with the configuration's values.
    QString title() const override;
    // The setup manager's side-bar image (StpPage::sideBarImageName()).
    QString sideBarImageName() const override;

    // The image of a component state: "setup_uninstalled.png" for 0 and 1,
    // "setup_installing.png" 2, "setup_pending.png" 3, "setup_ok.png" 4, "setup_fail.png" 5; a
    // null text (no image) for any other value.
    static QString stateImageName(int state);

public slots:
    bool build(TNoxFrame *frame) override;
    // Takes the unpack root as the setup manager's root path when the program carries a payload,
    // disables the buttons, renames them and starts a run.
    bool showing() override;
    bool hiding() override;
    // Makes the rows afresh from the setup manager's handlers and their states now.
    virtual void reload();
    // Clears the message label and runs _startImpl() from the event loop.
    virtual void start();
    // The progress bar shows pos of max; every monitor takes a sample.
    virtual void progUpdate(int pos, int max);
    // Shows the text in the message label at once and lets the application handle its events, so
    // that the window stays responsive (and "Cancel" arrives) during the run.
    virtual void progMessage(const QString &message);
    virtual void stateChange(STP::eStatus state, TStpHandler *handler);
    // While a run lasts, sets the setup manager's cancel flag and nothing more; afterwards, ends
    // the program like any other page.
    void cancel() override;
    // Adds the handler's message to those shown, unless that text is shown already; an error or
    // fatal message keeps the page.
    void exceptionMessage(STP::eMessageType type, TStpHandler *handler);
    // The installation run.
    virtual void _startImpl();

private:
    // The row of a handler that still exists; null without one.
    QTreeWidgetItem *rowOf(TStpHandler *handler) const;
    void setRowState(QTreeWidgetItem *row, int state);
    void appendMessage(const QString &text);
    QString heading(bool configured, StpRunResult result) const;
    bool configurationAsksToStay() const;
    TNoxFreeDiskSpaceMonitorCollection *monitors() const;
    // The install action's removal of what was unpacked (the payload's clean-up, then the private
    // directory that the run unpacked into).
    void removeUnpackedFiles();
    // The statistics file, when the global entry "stats" names one.
    void writeStatistics(const QList<TNoxFreeDiskSpaceMonitor *> &monitors);

    QPointer<QLabel> fHeading;
    QPointer<QLabel> fMessage;
    QPointer<TStpListView> fHandlerList;
    TStpManager *fManager;
    TStpHandlerRows fRows;
    bool fStay = false;
    // From start() until the run has ended.
    bool fRunning = false;
    // Every message of the page's runs, oldest first.
    QStringList fMessages;
    // The range and the part of it at the monitors' last sample at a progress report.
    std::pair<int, qint64> fSampled{-1, -1};
    // The icon of each state shown so far.
    QHash<int, QIcon> fStateIcons;
};

#endif
