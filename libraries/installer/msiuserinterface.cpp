/*
 * Routes the process's warnings and messages that carry no log domain to a replaceable trace
 * function, and has the progress window provided.
 */
#include "installer/msiuserinterface.h"

#include <glib.h>

#include <atomic>
#include <mutex>

#include "installer/msiprogresswindow.h"

namespace {

std::atomic<MsiUserInterface::Trace> packageTrace{nullptr};

void tracePackageWarning(const gchar *, GLogLevelFlags, const gchar *message, gpointer)
{
    if (const MsiUserInterface::Trace trace = packageTrace)
        trace(QStringLiteral("installer package library: %1").arg(QString::fromUtf8(message)));
}

} // namespace

void MsiUserInterface::attach(Trace trace)
{
    packageTrace = trace;
    static std::once_flag once;
    // The handler is installed once for the whole process; later calls only swap the atomic trace
    // that it reads on each message.
    std::call_once(once, [] {
        // The package library logs without a domain of its own.
        g_log_set_handler(nullptr, GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE), tracePackageWarning,
                          nullptr);
    });
    MsiProgressWindow::provide();
}
