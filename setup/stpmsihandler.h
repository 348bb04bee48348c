// The handler of kind "msi": installs an installer package, or applies a patch package, through
// the installer service (installer/msiservice.h).
//
// Parameters of the component:
//   "installer"     the package, a file parameter (TStpHandler::findFile)
//   "command_line"  PROPERTY=value pairs handed to the installer (none by default)
//   "type"          "install" (the default) or "patch"; any other word fails the component
//
// The package is probed (MsiProbe::readsSafely: read in a child process) as soon as the handler is
// made, on a thread of a small pool, so that the packages of a run are read side by side while the
// pages are shown; status() and setup() wait for that probe and then find what it read.
//
// status() reads the package's product code once (kept for the handler's life; a package that
// cannot be read is tried again on the next call) and asks the installer anew each time whether
// that product is installed. A patch reads its patch code and products the same way, and is
// installed once every installed product that it names records it as applied.
//
// setup() blocks in the installer call. With the styles none, quiet and silent the installer shows
// nothing and calls back into this handler (externalUiHandler) for every message; the handler
// turns them into progressUpdate() and messages, enables "Cancel" for as long as the call runs, and
// answers the installer's next progress message with a cancel once the manager's cancel is pending.
// With the style full the installer shows its own window and the handler asks for the wizard's
// window to go into the background; it only answers the installer's progress messages with a
// cancel once the manager's cancel is pending (leaving everything else to the installer's window),
// so that a stop signal also ends an installation whose own window is up.
//
// Results: 0 installs (Installed); 3010 and 1641 install too and ask the manager for a reboot, with
// the result's text as a warning; any other result fails (Failed) with its text as a fatal
// message.
#ifndef SETUP_STPMSIHANDLER_H
#define SETUP_STPMSIHANDLER_H

#include "setup/stpexport.h"

#include "stphandler.h"

#include <atomic>
#include <future>
#include <memory>

class STP_EXPORT TStpMsiHandler : public TStpHandler
{
    Q_OBJECT

public:
    TStpMsiHandler(TNoxXmlElement *component, TStpManager *manager);
    ~TStpMsiHandler() override;

    // Installed when the installer knows the package's product as installed (a patch: as applied
    // to its installed products), else NotInstalled.
    STP::eStatus status() override;
    // The installer service tells whether the package's product is installed.
    bool tellsStatus() const override;
    // Each package counts 100 in the run's progress total.
    int weight() const override;

    // The installer's external user-interface callback; context is the handler. Answers what
    // msiMessage() answers.
    static int externalUiHandler(void *context, unsigned int messageType, const char16_t *message);
    // The callback beside the installer's own window: a cancel (IDCANCEL) once the manager's cancel
    // is pending, else 0 (the installer's window handles the message).
    static int cancelOnlyHandler(void *context, unsigned int messageType, const char16_t *message);

public slots:
    bool setup() override;
    // The installer undoes its own work; nothing to stop here.
    void abort() override;

    // One installer message. The kind is the top byte of type, the low bytes are dialog flags
    // (ignored). Answers 1 (handled), 2 (cancel: only to progress messages, while the manager's
    // cancel is pending) or 0 (not handled: files in use, resolve source, unknown kinds).
    int msiMessage(unsigned int type, const QString &text);

    // Fatal exits, errors and warnings are reported with the installer's text at that severity.
    int msiFatalExit(const QString &message, int flags);
    int msiError(const QString &message, int flags);
    int msiWarning(const QString &message, int flags);
    int msiUser(const QString &message);
    int msiInfo(const QString &message);
    int msiFilesInUse(const QString &message);
    int msiResolveSource(const QString &message);
    int msiOutOfDiskSpace(const QString &message);
    int msiActionStart(const QString &message);
    // Advances the bar by the step that the last action information set, while stepping is on.
    int msiActionData(const QString &message);
    // "1: <kind> 2: <value> 3: <value> 4: <value>" (fields in any order, missing ones 0):
    //   kind 0 resets: total = field 2, forward when field 3 is 0 (then the bar starts empty, else
    //          full), field 4 = 1 marks the installer's script generation, after which the next
    //          reset shows a full bar;
    //   kind 1 with field 3 non-zero makes each action data advance by field 2; with 0 it stops;
    //   kind 2 advances by field 2 (nothing while the total is 0);
    //   kind 3 adds field 2 to the total.
    // A text that names a field other than 1 to 4 is ignored.
    int msiProgress(const QString &message);
    int msiCommonData(const QString &message);
    int msiInitialize();
    int msiTerminate();
    int msiShowDialog();

private:
    // Probes the package on the pool when it is there; awaitProbe() waits for that probe's end.
    void startProbe();
    void awaitProbe();
    void resetProgress();
    // Moves the position by ticks and shows it.
    void advance(int ticks);
    // Whether the manager's cancel waits to be carried out.
    bool cancelPending() const;
    // Ends setup() after the installer returned result.
    bool finish(unsigned int result);
    // The fatal message of a failed call: the result's text, naming the package when it could not
    // be found, opened or read as one.
    QString failureText(unsigned int result) const;

    bool fForward = true;
    bool fScript = false;
    bool fStepping = false;
    int fTotal = 100;
    int fPosition = 0;
    int fStep = 1;
    QString fProductCode;
    // The folder of the package handed to the installer: its messages name the package (and the
    // cabinets beside it) below it, shown to the user as displayPath() names it.
    QString fPackageFolder;
    // A patch's own code and the products that it names; empty until they have been read.
    QString fPatchCode;
    QStringList fPatchProducts;
    // The probe started with the handler, until it has been waited for, and how far it got: a
    // handler that goes while its probe is still queued drops it.
    enum class ProbeState { Queued, Running, Dropped };
    std::future<void> fProbe;
    std::shared_ptr<std::atomic<ProbeState>> fProbeState;
};

// Registers the kind "msi" and attaches the installer service to the program
// (MsiUserInterface::attach): the package library's warnings go to the trace, off standard error
// unless the trace is switched on, and the style "full" shows the installer's progress window.
// Starts the server of the processes that read the packages (MsiProbe::startServer): call it
// early, before the program grows.
STP_EXPORT void registerMsiHandler();

#endif
