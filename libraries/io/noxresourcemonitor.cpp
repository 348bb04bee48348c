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
    stop();
    if (--liveMonitors == 0 && sharedTimer) {
        sharedTimer->stop();
        delete sharedTimer;
        sharedTimer = nullptr;
    }
}

void TNoxResourceMonitor::start()
{
    m_sum = 0;
    m_lastValue = 0;
    m_firstValue = 0;
    m_minimum = 0;
    m_maximum = 0;
    m_currentTotal = 0;
    m_firstTime = QDateTime();
    m_lastTime = QDateTime();
    m_sampleCount = 0;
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
    if (!sample(value, total))
        return;

    m_sum += value;
    m_lastValue = value;
    if (m_sampleCount == 0) {
        m_firstValue = value;
        m_firstTime = now;
    }
    m_lastTime = now;
    if (m_sampleCount == 0 || value < m_minimum)
        m_minimum = value;
    if (value > m_maximum)
        m_maximum = value;
    ++m_sampleCount;
    m_currentTotal = total;
    emit updated();
}

double TNoxResourceMonitor::lastValue() const
{
    return m_lastValue;
}

double TNoxResourceMonitor::firstValue() const
{
    return m_firstValue;
}

double TNoxResourceMonitor::minimum() const
{
    return m_minimum;
}

double TNoxResourceMonitor::maximum() const
{
    return m_maximum;
}

double TNoxResourceMonitor::average() const
{
    return m_sum / m_sampleCount;
}

double TNoxResourceMonitor::currentValue() const
{
    return m_currentTotal;
}

QDateTime TNoxResourceMonitor::firstTime() const
{
    return m_firstTime;
}

QDateTime TNoxResourceMonitor::lastTime() const
{
    return m_lastTime;
}

int TNoxResourceMonitor::sampleCount() const
{
    return m_sampleCount;
}

void TNoxResourceMonitor::setInterval(int msec)
{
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

TNoxFreeDiskSpaceMonitor::TNoxFreeDiskSpaceMonitor(const QString &path) : m_path(path)
{
}

bool TNoxFreeDiskSpaceMonitor::sample(double &value, double &total)
{
    return noxDiskSpace(m_path, &value, &total);
}

QString TNoxFreeDiskSpaceMonitor::path() const
{
    return m_path;
}

TNoxFreeDiskSpaceMonitorCollection::TNoxFreeDiskSpaceMonitorCollection()
    : TNoxFreeDiskSpaceMonitorCollection(Kernel::volumes())
{
}

TNoxFreeDiskSpaceMonitorCollection::TNoxFreeDiskSpaceMonitorCollection(const QStringList &volumes)
{
    for (const QString &volume : volumes) {
        double freeBytes = 0;
        double totalBytes = 0;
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
    TNoxResourceMonitor::setInterval(msec);
}
