/*
 * Counts the arrivals at the point that NOX_MSI_KILL_AT names and kills the process once that
 * count reaches the wanted one.
 */
#include "installer/msikillpoint.h"

#include <signal.h>

#include <QByteArray>
#include <QList>
#include <mutex>

namespace MsiKillPoint {

void reached(const char *point)
{
    static const QByteArray wanted = qgetenv("NOX_MSI_KILL_AT");
    if (wanted.isEmpty())
        return;
    const QList<QByteArray> parts = wanted.split(':');
    if (parts.first() != point)
        return;
    static std::mutex mutex;
    static int count = 0;
    std::lock_guard lock(mutex);
    // A missing, zero or non-numeric count means the first arrival, since qMax raises it to one.
    if (++count >= qMax(1, parts.value(1).toInt()))
        raise(SIGKILL);
}

} // namespace MsiKillPoint
