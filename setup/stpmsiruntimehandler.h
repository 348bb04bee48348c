// The handler of kind "msiRuntime": installs the Windows Installer runtime by running its installer
// program as a child process, and asks the manager for a reboot when that installer does.
//
// Parameters of the component:
//   "installer"  the installer program, a file parameter (see TStpHandler::findFile)
//   "version"    the runtime's version (default "2.0"), read as a decimal number: below 2.0 the
//                program gets the single argument "/q", otherwise "/c:msiinst /delayrebootq"
//
// The program runs with the installer's own directory as its working directory (this process's
// working directory does not change) and inherits the environment; its standard input is empty
// and its output goes to this process's output. While it runs, setup() keeps the application's
// event loop going, so the window repaints and reacts; a cancel request is not passed on, since
// stopping a runtime installer half way could leave the system without a working runtime.
//
// Exit codes: 0 is success; 3010 is success that needs a reboot (setNeedReboot() on the manager).
// An exit status on this platform keeps only the low 8 bits, so 194 (3010 modulo 256) is read as
// 3010 too. Any other code, a program that cannot be started and a program killed by a signal leave
// the component failed: setup() then emits aborted() and returns false. The handler reports
// nothing installed beforehand (status() is the base's), so the manager always runs it.
#ifndef SETUP_STPMSIRUNTIMEHANDLER_H
#define SETUP_STPMSIRUNTIMEHANDLER_H

#include "setup/stpexport.h"

#include "stphandler.h"

class QProcess;

class STP_EXPORT TStpInstMsiHandler : public TStpHandler
{
    Q_OBJECT

public:
    static constexpr int ExitSuccess = 0;
    static constexpr int ExitRebootRequired = 3010;
    // ExitRebootRequired as it arrives through an 8-bit exit status.
    static constexpr int ExitRebootRequiredLowByte = ExitRebootRequired % 256;

    TStpInstMsiHandler(TNoxXmlElement *component, TStpManager *manager);

    // The installer's switches for a "version" text, given to it as one argument.
    static QString switchesFor(const QString &version);

public slots:
    // Runs the installer and waits for it; true when it succeeded or when it asked for a reboot.
    // Without an "installer" that exists: a fatal "Could not locate instmsi executable" message,
    // the state unchanged, false. A program that cannot be started: a fatal "Could not launch"
    // message naming its directory, then failed like a failing exit code.
    bool setup() override;
    // A runtime is not removed: false.
    bool remove() override;
    // Nothing: a running installer is left to finish.
    void abort() override;

private:
    // Created at the first run and reused; a child of the handler.
    QProcess *fProcess = nullptr;
};

// Registers the kind "msiRuntime".
STP_EXPORT void registerInstMsiHandler();

#endif
