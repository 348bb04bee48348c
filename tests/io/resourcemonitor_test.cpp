// Resource monitors: the running statistic, the shared timer and its lifetime, and the
// free-disk-space monitors over real and unreadable volumes.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "io/noxresourcemonitor.h"
#include "platform/kernel.h"
#include "support/testapplication.h"

namespace {

// Upper bound for anything that waits on the event loop.
constexpr int Patience = 20000;

// Answers with scripted values (the total is twice the value); an empty entry is a failed sample,
// and a spent script fails too.
class ScriptedMonitor : public TNoxResourceMonitor
{
public:
    explicit ScriptedMonitor(QList<std::optional<double>> script = {}) : m_script(std::move(script)) {}
    bool sample(double &value, double &total) override
    {
        ++calls;
        if (m_script.isEmpty() || !m_script.first()) {
            if (!m_script.isEmpty())
                m_script.removeFirst();
            return false;
        }
        value = *m_script.takeFirst();
        total = value * 2;
        return true;
    }
    int calls = 0;

private:
    QList<std::optional<double>> m_script;
};

// Always answers 1.
class ConstantMonitor : public TNoxResourceMonitor
{
public:
    bool sample(double &value, double &total) override
    {
        value = 1;
        total = 1;
        return true;
    }
};

class ResourceMonitorTest : public ::testing::Test
{
protected:
    void SetUp() override { testApplication<QCoreApplication>(); }
};

TEST_F(ResourceMonitorTest, IntervalIsTenAndThereIsNoTimerBeforeTheFirstSetInterval)
{
    // ctest runs every test in a process of its own, so nothing has set the interval yet.
    EXPECT_EQ(TNoxResourceMonitor::interval(), 10);
    EXPECT_EQ(TNoxResourceMonitor::timer(), nullptr);

    // Starting without a timer connects nothing; direct ticks still record.
    ScriptedMonitor monitor({7});
    monitor.start();
    monitor.tick();
    EXPECT_EQ(monitor.sampleCount(), 1);
    EXPECT_EQ(TNoxResourceMonitor::timer(), nullptr);
}

TEST_F(ResourceMonitorTest, StatisticOfThreeSamples)
{
    ScriptedMonitor monitor({1000, 50, 30, 40});
    monitor.tick(); // before start(): discarded by it
    QDateTime before = QDateTime::currentDateTime();
    monitor.start();
    EXPECT_EQ(monitor.sampleCount(), 0);
    EXPECT_TRUE(monitor.firstTime().isNull());
    EXPECT_TRUE(monitor.lastTime().isNull());
    EXPECT_TRUE(std::isnan(monitor.average()));

    for (int i = 0; i < 3; ++i)
        monitor.tick();
    QDateTime after = QDateTime::currentDateTime();

    EXPECT_EQ(monitor.firstValue(), 50);
    EXPECT_EQ(monitor.lastValue(), 40);
    EXPECT_EQ(monitor.minimum(), 30);
    EXPECT_EQ(monitor.maximum(), 50);
    EXPECT_EQ(monitor.average(), 40);
    EXPECT_EQ(monitor.sampleCount(), 3);
    EXPECT_EQ(monitor.currentValue(), 80);
    EXPECT_LE(before, monitor.firstTime());
    EXPECT_LE(monitor.firstTime(), monitor.lastTime());
    EXPECT_LE(monitor.lastTime(), after);
}

TEST_F(ResourceMonitorTest, FailedSampleRecordsNothingAndEmitsNothing)
{
    ScriptedMonitor monitor({20, std::nullopt, 10});
    QSignalSpy updates(&monitor, &TNoxResourceMonitor::updated);
    monitor.start();

    monitor.tick();
    monitor.tick();
    EXPECT_EQ(monitor.sampleCount(), 1);
    EXPECT_EQ(monitor.currentValue(), 40);
    monitor.tick();

    EXPECT_EQ(monitor.calls, 3);
    EXPECT_EQ(monitor.sampleCount(), 2);
    EXPECT_EQ(updates.count(), 2);
    EXPECT_EQ(monitor.firstValue(), 20);
    EXPECT_EQ(monitor.lastValue(), 10);
    EXPECT_EQ(monitor.average(), 15);
    EXPECT_EQ(monitor.currentValue(), 20);
}

TEST_F(ResourceMonitorTest, NegativeValuesLeaveTheMaximumAtZero)
{
    ScriptedMonitor monitor({-5, -3});
    monitor.start();
    monitor.tick();
    monitor.tick();
    EXPECT_EQ(monitor.minimum(), -5);
    EXPECT_EQ(monitor.maximum(), 0);
}

TEST_F(ResourceMonitorTest, LastMonitorTakesTheSharedTimerWithIt)
{
    auto first = std::make_unique<ConstantMonitor>();
    auto second = std::make_unique<ConstantMonitor>();
    TNoxResourceMonitor::setInterval(20);
    QPointer<QTimer> timer = TNoxResourceMonitor::timer();
    ASSERT_FALSE(timer.isNull());
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 20);
    EXPECT_EQ(TNoxResourceMonitor::interval(), 20);

    first.reset();
    EXPECT_FALSE(timer.isNull());
    second.reset();
    EXPECT_TRUE(timer.isNull());
    EXPECT_EQ(TNoxResourceMonitor::timer(), nullptr);

    ConstantMonitor third;
    TNoxResourceMonitor::setInterval(500);
    QTimer *renewed = TNoxResourceMonitor::timer();
    ASSERT_NE(renewed, nullptr);
    EXPECT_TRUE(renewed->isActive());
    EXPECT_FALSE(renewed->isSingleShot());
    EXPECT_EQ(renewed->interval(), 500);
    EXPECT_EQ(TNoxResourceMonitor::interval(), 500);
}

TEST_F(ResourceMonitorTest, SetIntervalChangesTheExistingTimer)
{
    ConstantMonitor monitor;
    TNoxResourceMonitor::setInterval(300);
    QTimer *timer = TNoxResourceMonitor::timer();
    TNoxResourceMonitor::setInterval(40);
    EXPECT_EQ(TNoxResourceMonitor::timer(), timer);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 40);
}

TEST_F(ResourceMonitorTest, StartedTwiceSamplesOncePerTickAndStopEndsIt)
{
    ConstantMonitor monitor;
    TNoxResourceMonitor::setInterval(5);
    QSignalSpy ticks(TNoxResourceMonitor::timer(), &QTimer::timeout);
    QSignalSpy updates(&monitor, &TNoxResourceMonitor::updated);
    monitor.start();
    monitor.start();

    while (ticks.count() < 3 && ticks.wait(Patience)) {}
    ASSERT_GE(ticks.count(), 3);
    monitor.stop();
    // Every tick was delivered to the monitor and the spy alike, and the monitor sampled once each.
    EXPECT_EQ(monitor.sampleCount(), ticks.count());
    EXPECT_EQ(updates.count(), ticks.count());

    int stoppedAt = ticks.count();
    while (ticks.count() < stoppedAt + 2 && ticks.wait(Patience)) {}
    ASSERT_GE(ticks.count(), stoppedAt + 2);
    EXPECT_EQ(monitor.sampleCount(), stoppedAt);

    // A direct tick records after stop().
    monitor.tick();
    EXPECT_EQ(monitor.sampleCount(), stoppedAt + 1);
}

// The free space and size of a path's file system as statvfs reports them.
struct Space
{
    double available;
    double total;
};
std::optional<Space> statSpace(const QString &path)
{
    struct statvfs status;
    if (statvfs(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return Space{double(status.f_bavail) * double(status.f_frsize), double(status.f_blocks) * double(status.f_frsize)};
}

TEST_F(ResourceMonitorTest, CollectionSkipsUnreadableVolumesAndKeepsTheOrder)
{
    // An empty path belongs to no volume, so its space cannot be read.
    QString temp = QDir::tempPath();
    QList<TNoxFreeDiskSpaceMonitor *> monitors;
    {
        TNoxFreeDiskSpaceMonitorCollection collection({QString(), QStringLiteral("/"), QString(""), temp});
        ASSERT_EQ(collection.size(), 2);
        EXPECT_EQ(collection[0]->path(), QStringLiteral("/"));
        EXPECT_EQ(collection[1]->path(), temp);
        monitors = collection;

        collection.start();
        collection.tick();
        for (TNoxFreeDiskSpaceMonitor *monitor : monitors)
            EXPECT_EQ(monitor->sampleCount(), 1);
    }
    // The monitors outlive the collection.
    for (TNoxFreeDiskSpaceMonitor *monitor : monitors) {
        monitor->tick();
        EXPECT_EQ(monitor->sampleCount(), 2);
    }
    qDeleteAll(monitors);

    TNoxFreeDiskSpaceMonitorCollection none({QString()});
    EXPECT_TRUE(none.isEmpty());
}

TEST_F(ResourceMonitorTest, MonitorOfAnUnreadablePathRecordsNothing)
{
    TNoxFreeDiskSpaceMonitor monitor{QString()};
    QSignalSpy updates(&monitor, &TNoxResourceMonitor::updated);
    monitor.start();
    monitor.tick();
    EXPECT_EQ(monitor.sampleCount(), 0);
    EXPECT_EQ(updates.count(), 0);
}

TEST_F(ResourceMonitorTest, CollectionOverTheSystemVolumesAgreesWithStatvfs)
{
    QStringList volumes = Kernel::volumes();
    TNoxFreeDiskSpaceMonitorCollection collection;
    ASSERT_FALSE(collection.isEmpty());
    ASSERT_LE(collection.size(), volumes.size());

    qsizetype previous = -1;
    for (TNoxFreeDiskSpaceMonitor *monitor : std::as_const(collection)) {
        SCOPED_TRACE(monitor->path().toStdString());
        qsizetype index = volumes.indexOf(monitor->path());
        EXPECT_GT(index, previous); // a volume of the list, in the list's order
        previous = index;

        std::optional<Space> before = statSpace(monitor->path());
        monitor->start();
        monitor->tick();
        std::optional<Space> after = statSpace(monitor->path());
        ASSERT_TRUE(before && after);
        ASSERT_EQ(monitor->sampleCount(), 1);

        // Free space may move while others write; the sample lies between the two readings, give
        // or take a little.
        double slack = before->total / 100;
        EXPECT_GE(monitor->lastValue(), std::min(before->available, after->available) - slack);
        EXPECT_LE(monitor->lastValue(), std::max(before->available, after->available) + slack);
        EXPECT_EQ(monitor->currentValue(), after->total);
    }
    qDeleteAll(collection);
}

} // namespace
