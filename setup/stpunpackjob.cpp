// The unpack job.
#include "stpunpackjob.h"

#include <QThread>
#include <algorithm>
#include <chrono>
#include <thread>

#include "payload/tpayload.h"

namespace {

// How long a held unpack sleeps at most before it looks at the stop again.
constexpr qint64 kHoldSliceNs = 20'000'000;

} // namespace

TStpUnpackJob::TStpUnpackJob(QObject *parent) : QObject(parent)
{
#ifdef NOX_UNPACK_PACING
    bool ok = false;
    const qint64 rate = qEnvironmentVariableIntValue("NOX_UNPACK_BYTES_PER_SECOND", &ok);
    fRate = ok && rate > 0 ? rate : 0;
#endif
}

TStpUnpackJob::~TStpUnpackJob()
{
    stop();
}

bool TStpUnpackJob::start(TPayload *carried, const QString &destination)
{
    if (fThread || !carried)
        return false;
    fPayload = carried;
    fStop = false;
    fDone = 0;
    fTotal = carried->size(TStr());
    fUnpacked = false;
    fReason.clear();
    fSince.start();
    carried->setUnpackWatch([this](uint64_t bytes) { return watch(bytes); });
    fThread.reset(QThread::create([this, carried, destination] {
        fUnpacked = carried->unpack(TStr(), TStr(destination));
        fReason = fUnpacked ? QString() : carried->lastError();
    }));
    // The end of this unpack only: one that stop() took care of is not reported.
    connect(
        fThread.get(), &QThread::finished, this,
        [this, run = ++fRun] {
            if (run == fRun)
                ended();
        },
        Qt::QueuedConnection);
    fThread->start();
    return true;
}

void TStpUnpackJob::stop()
{
    if (!fThread)
        return;
    fStop = true;
    ++fRun;
    fThread->wait();
    fThread.reset();
    fPayload->setUnpackWatch(nullptr);
}

void TStpUnpackJob::ended()
{
    // The thread announced its end; it returns at once.
    fThread->wait();
    fThread.reset();
    fPayload->setUnpackWatch(nullptr);
    emit finished(fUnpacked, fReason);
}

bool TStpUnpackJob::watch(quint64 bytes)
{
    const quint64 done = fDone += bytes;
    if (fRate <= 0 || fStop)
        return fStop;
    // Held to the rate: whoever runs ahead of it waits, and still hears a stop at once.
    const qint64 due = qint64(double(done) / double(fRate) * 1e9);
    for (qint64 ahead = due - fSince.nsecsElapsed(); ahead > 0 && !fStop; ahead = due - fSince.nsecsElapsed())
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::min(ahead, kHoldSliceNs)));
    return fStop;
}
