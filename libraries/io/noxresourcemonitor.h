// Resource monitors: samplers that keep a running statistic of their samples (first, last, lowest,
// highest, sum, count and the times of the first and last sample) and announce every successful
// sample. All monitors share one repeating timer; the free-disk-space monitors watch one volume each,
// and a collection holds one for every readable volume.
#ifndef IO_NOXRESOURCEMONITOR_H
#define IO_NOXRESOURCEMONITOR_H

#include "io/noxioexport.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QTimer;

class NOX_IO_EXPORT TNoxResourceMonitor : public QObject
{
    Q_OBJECT
public:
    TNoxResourceMonitor();
    // Stops the monitor; the last monitor to go deletes the shared timer.
    ~TNoxResourceMonitor() override;

    // Takes one measurement: the value that the statistic records and a total that goes with it.
    // False when it failed; nothing is recorded then.
    virtual bool sample(double &value, double &total) = 0;

    // Begins a new statistic and samples on every tick of the shared timer. Starting again does not
    // add a second connection. Before the first setInterval() there is no timer, and the monitor
    // samples only when tick() is called directly.
    void start();
    // Stops sampling on the shared timer; the statistic stays, and a direct tick() still records.
    void stop();

    double lastValue() const;
    double firstValue() const;
    double minimum() const;
    // The highest value recorded, at least 0.
    double maximum() const;
    // Sum divided by count: not a number while nothing has been recorded.
    double average() const;
    // The total of the latest successful sample.
    double currentValue() const;
    QDateTime firstTime() const;
    QDateTime lastTime() const;
    int sampleCount() const;

    // The shared timer's interval in milliseconds (10 until set). setInterval() creates the timer when
    // there is none and restarts it with the new interval.
    static void setInterval(int msec);
    static int interval();
    // The shared timer, null before the first setInterval() and after the last monitor has gone.
    static QTimer *timer();

public slots:
    // One sampling step: records a successful sample and emits updated().
    void tick();

signals:
    void updated();

private:
    double fSum = 0;
    double fLastValue = 0;
    double fFirstValue = 0;
    double fMinimum = 0;
    double fMaximum = 0;
    double fCurrentTotal = 0;
    QDateTime fFirstTime;
    QDateTime fLastTime;
    int fSampleCount = 0;
};

// The free space of one volume: the value is the bytes available to this user, the total the
// volume's size in bytes.
class NOX_IO_EXPORT TNoxFreeDiskSpaceMonitor : public TNoxResourceMonitor
{
    Q_OBJECT
public:
    explicit TNoxFreeDiskSpaceMonitor(const QString &path);

    bool sample(double &value, double &total) override;
    QString path() const;

private:
    QString fPath;
};

// One free-disk-space monitor for every volume whose space can be read, in the order of the volume
// list. The collection does not own its monitors: they are meant to live as long as the program, and
// the destructor releases only the list.
class NOX_IO_EXPORT TNoxFreeDiskSpaceMonitorCollection : public QList<TNoxFreeDiskSpaceMonitor *>
{
public:
    // Over the system's volumes (Kernel::volumes()).
    TNoxFreeDiskSpaceMonitorCollection();
    // Over the given volume roots, in that order.
    explicit TNoxFreeDiskSpaceMonitorCollection(const QStringList &volumes);
    virtual ~TNoxFreeDiskSpaceMonitorCollection();

    // The operation of every monitor, in list order.
    void start();
    void stop();
    void tick();

    static void setInterval(int msec);
};

#endif
