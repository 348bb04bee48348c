// The setup plug-in's shared codes: the state of a component, the severity of a handler's message,
// and a component's user-interface style and role.
#ifndef SETUP_STP_H
#define SETUP_STP_H

#include <QObject>

#include "setup/stpexport.h"

namespace STP {
Q_NAMESPACE_EXPORT(STP_EXPORT)

// A component's installation state; the pages show one image per value.
enum eStatus {
    NotInstalled = 0, // what a handler answers when it cannot tell otherwise
    Uninstalled = 1,  // shown like NotInstalled; no handler produces it
    Installing = 2,   // set by the manager just before the handler's setup()
    Pending = 3,      // shown by the pages; no handler produces it
    Installed = 4,    // installed, or the installation succeeded
    Failed = 5
};
Q_ENUM_NS(eStatus)

// The severity of a handler's message. A fatal message also aborts the handler.
enum eMessageType { Warning = 1, Error = 2, Fatal = 3 };
Q_ENUM_NS(eMessageType)

} // namespace STP

// How much of its own user interface a component's installer shows.
enum class StpHandlerStyle {
    None = 1,
    Full = 2, // also the value of a missing or unknown word
    Quiet = 3,
    Silent = 4
};

// What a component is to the product. The manager decides by the product components whether a run
// has anything to do.
enum class StpHandlerRole {
    None = 1,
    System = 2,
    Support = 3,
    Product = 4 // also the value of a missing or unknown word
};

// What TStpManager::start() returns to its caller: how the run itself went (the outcome of the
// whole installation is StpOutcome).
enum class StpRunResult {
    Failed = 0,     // a handler failed or was cancelled
    Succeeded = 1,  // every handler that ran succeeded
    NothingToDo = 2 // every product component was installed already, or there is none
};

// How an installation ended: the program's exit status, for scripts that run Setup.
enum class StpOutcome {
    Installed = 0,     // every chosen component is installed, or there was nothing to do
    Failed = 1,        // a component failed, the setup files could not be unpacked, or no
                       // setup configuration could be read
    Cancelled = 2,     // the user cancelled, or the program was closed or ended by a signal
                       // before the installation was over
    RebootRequired = 3 // installed so far; a restart is needed before Setup runs again
};

#endif
