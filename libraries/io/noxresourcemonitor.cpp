/*
 * Keeps a running statistic per monitor over samples taken on one timer shared by every monitor.
 * The constructor and destructor count the live monitors so that the last one to go deletes the
 * timer; setInterval() creates the timer or restarts it. start() connects a monitor's tick() to
 * the timer's timeout. tick() asks the subclass's sample() for a value and a total, folds a
 * successful one into the statistic and emits updated(). The disk-space monitor samples one volume
 * through noxDiskSpace, and the collection forwards start, stop and tick to each of its monitors.
 */
#include "io/noxresourcemonitor.h"

#include <QDir>
#include <QTimer>

#include "io/noxsystem.h"
#include "platform/kernel.h"

namespace {

// Shared by all monitors.
int liveMonitors = 0;
QTimer *sharedTimer = nullptr;
int sharedInterval = 10;

} // namespace

TNoxResourceMonitor::TNoxResourceMonitor()
{
    ++liveMonitors;
}

TNoxResourceMonitor::~TNoxResourceMonitor()
{
    // The monitor is disconnected before the count drops and the timer may be deleted.
    stop();
    if (--liveMonitors == 0 && sharedTimer) {
        sharedTimer->stop();
        delete sharedTimer;
        sharedTimer = nullptr;
    }
}

void TNoxResourceMonitor::start()
{
    // Every field is reset, so the statistic covers only samples taken after this start.
    fSum = 0;
    fLastValue = 0;
    fFirstValue = 0;
    fMinimum = 0;
    fMaximum = 0;
    fCurrentTotal = 0;
    fFirstTime = QDateTime();
    fLastTime = QDateTime();
    fSampleCount = 0;
    // setInterval() never connects monitors itself, so a monitor started before the timer existed
    // is connected only by a later start().
    if (sharedTimer)
        connect(sharedTimer, &QTimer::timeout, this, &TNoxResourceMonitor::tick, Qt::UniqueConnection);
}

void TNoxResourceMonitor::stop()
{
    if (sharedTimer)
        disconnect(sharedTimer, &QTimer::timeout, this, &TNoxResourceMonitor::tick);
}

void TNoxResourceMonitor::tick()
{
    QDateTime now = QDateTime::currentDateTime();
    double value = 0;
    double total = 0;
    // A failed sample returns before any field changes, and nothing is emitted.
    if (!sample(value, total))
        return;

    fSum += value;
    fLastValue = value;
    if (fSampleCount == 0) {
        fFirstValue = value;
        fFirstTime = now;
    }
    fLastTime = now;
    // The count test makes the minimum start from the first sample. fMaximum instead starts from
    // the 0 set in start(): samples of -5 then -2 give a minimum of -5 but a maximum of 0.
    if (fSampleCount == 0 || value < fMinimum)
        fMinimum = value;
    if (value > fMaximum)
        fMaximum = value;
    // The count is raised only after the tests above, because they read 0 as "first sample".
    ++fSampleCount;
    fCurrentTotal = total;
    emit updated();
}

double TNoxResourceMonitor::lastValue() const
{
    return fLastValue;
}

double TNoxResourceMonitor::firstValue() const
{
    return fFirstValue;
}

double TNoxResourceMonitor::minimum() const
{
    return fMinimum;
}

double TNoxResourceMonitor::maximum() const
{
    return fMaximum;
}

double TNoxResourceMonitor::average() const
{
    return fSum / fSampleCount;
}

double TNoxResourceMonitor::currentValue() const
{
    return fCurrentTotal;
}

QDateTime TNoxResourceMonitor::firstTime() const
{
    return fFirstTime;
}

QDateTime TNoxResourceMonitor::lastTime() const
{
    return fLastTime;
}

int TNoxResourceMonitor::sampleCount() const
{
    return fSampleCount;
}

void TNoxResourceMonitor::setInterval(int msec)
{
    // The timer has no parent; its lifetime follows the monitor count. For example,
    // setInterval(500) while the timer runs at 10 ms restarts it at 500 ms for every monitor.
    sharedInterval = msec;
    if (!sharedTimer)
        sharedTimer = new QTimer;
    // Starting an active timer restarts it with the new interval.
    sharedTimer->start(msec);
}

int TNoxResourceMonitor::interval()
{
    return sharedInterval;
}

QTimer *TNoxResourceMonitor::timer()
{
    return sharedTimer;
}

TNoxFreeDiskSpaceMonitor::TNoxFreeDiskSpaceMonitor(const QString &path) : fPath(path) {}

bool TNoxFreeDiskSpaceMonitor::sample(double &value, double &total)
{
    return noxDiskSpace(fPath, &value, &total);
}

QString TNoxFreeDiskSpaceMonitor::path() const
{
    return fPath;
}

TNoxFreeDiskSpaceMonitorCollection::TNoxFreeDiskSpaceMonitorCollection()
    : TNoxFreeDiskSpaceMonitorCollection(Kernel::volumes())
{}

TNoxFreeDiskSpaceMonitorCollection::TNoxFreeDiskSpaceMonitorCollection(const QStringList &volumes)
{
    for (const QString &volume : volumes) {
        double freeBytes = 0;
        double totalBytes = 0;
        // A volume is kept only when its space can be read now, and this reading is dropped. The
        // monitor records nothing until it samples itself.
        if (noxDiskSpace(volume, &freeBytes, &totalBytes))
            append(new TNoxFreeDiskSpaceMonitor(QDir::toNativeSeparators(volume)));
    }
}

TNoxFreeDiskSpaceMonitorCollection::~TNoxFreeDiskSpaceMonitorCollection()
{
    // The monitors are not owned (see the class); only the list goes.
}

void TNoxFreeDiskSpaceMonitorCollection::start()
{
    // std::as_const keeps the implicitly shared list from detaching while it is iterated.
    for (TNoxFreeDiskSpaceMonitor *monitor : std::as_const(*this))
        monitor->start();
}

void TNoxFreeDiskSpaceMonitorCollection::stop()
{
    for (TNoxFreeDiskSpaceMonitor *monitor : std::as_const(*this))
        monitor->stop();
}

void TNoxFreeDiskSpaceMonitorCollection::tick()
{
    for (TNoxFreeDiskSpaceMonitor *monitor : std::as_const(*this))
        monitor->tick();
}

void TNoxFreeDiskSpaceMonitorCollection::setInterval(int msec)
{
    // This changes the one shared timer, so monitors outside the collection are affected too.
    TNoxResourceMonitor::setInterval(msec);
}
