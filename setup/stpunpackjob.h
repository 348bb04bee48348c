// Unpacks the whole payload on a thread of its own, so that the window stays responsive however
// slow the medium is: it repaints, shows the progress, and hears Close, Cancel and stop signals
// at once. The payload library may unpack on any thread; the job watches the unpack
// (TPayload::setUnpackWatch) to count the bytes written and to stop it within a piece of at most
// 1 MiB per copying thread.
//
// While the job runs, the payload belongs to it: nothing else may use it until finished() has
// come or stop() has returned. What an unpack created stays recorded in the payload either way,
// for its clean().
//
// Tests stand for slow media with the environment variable NOX_UNPACK_BYTES_PER_SECOND: a positive
// number holds every unpack to that rate. Only builds with tests read it (NOX_UNPACK_PACING); a
// shipped program always unpacks as fast as it can.
#ifndef SETUP_STPUNPACKJOB_H
#define SETUP_STPUNPACKJOB_H

#include "setup/stpexport.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

class QThread;
class TPayload;

class STP_EXPORT TStpUnpackJob : public QObject
{
    Q_OBJECT

public:
    explicit TStpUnpackJob(QObject *parent = nullptr);
    // Stops an unpack that still runs and waits for its thread.
    ~TStpUnpackJob() override;

    // Starts unpacking everything of the carried payload below destination; false while an unpack
    // runs.
    bool start(TPayload *carried, const QString &destination);
    // From start() until finished() has been emitted or stop() has returned.
    bool isRunning() const { return fThread != nullptr; }
    // Stops the unpack under way and waits for its thread; finished() does not come for it. Does
    // nothing when none runs.
    void stop();
    // The bytes of file data written so far, and all that the payload holds.
    qint64 bytesDone() const { return qint64(fDone.load()); }
    qint64 bytesTotal() const { return fTotal; }

signals:
    // The unpack ended by itself: whether every file was written, and else the payload library's
    // reason (may be empty). Emitted on the job's own thread once the unpacking thread has ended.
    void finished(bool unpacked, const QString &reason);

private:
    // The watch: counts, holds to the test rate, and answers whether to stop.
    bool watch(quint64 bytes);
    void ended();

    std::unique_ptr<QThread> fThread;
    // Counts the unpacks started and stopped, so that only the current one's end is reported.
    quint64 fRun = 0;
    TPayload *fPayload = nullptr;
    std::atomic<bool> fStop{false};
    std::atomic<quint64> fDone{0};
    qint64 fTotal = 0;
    // Bytes per second that the unpack is held to; 0: no limit.
    qint64 fRate = 0;
    QElapsedTimer fSince;
    // Written by the unpacking thread, read after it has ended.
    bool fUnpacked = false;
    QString fReason;
};

#endif
