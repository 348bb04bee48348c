// One installation at a time per registry database, in this process and across processes: the
// lock is a lock on the first byte of a file beside the database (registry.sqlite3.install-lock),
// taken on a descriptor opened anew by each holder, so that a second holder in the same process is
// refused as well. The kernel drops it when the holder dies.
//
// An installation holds the second byte as well; a recovery of an interrupted run that installs
// nothing does not. So an installation that finds the lock taken for a recovery only waits a short
// while for it (kRecoveryWaitMs), and one that finds another installation gives up at once.
#ifndef INSTALLER_MSIINSTALLLOCK_H
#define INSTALLER_MSIINSTALLLOCK_H

#include "installer/installerexport.h"

class NOX_INSTALLER_EXPORT MsiInstallLock
{
public:
    enum Result { Acquired, Busy, Failed };
    enum Purpose { Installation, Recovery };

    static constexpr int kRecoveryWaitMs = 5000;

    MsiInstallLock() = default;
    ~MsiInstallLock();
    MsiInstallLock(const MsiInstallLock &) = delete;
    MsiInstallLock &operator=(const MsiInstallLock &) = delete;

    // A recovery never waits; an installation waits at most kRecoveryWaitMs, and only while a
    // recovery alone holds the lock. Failed leaves errno set. The lock is held until the object goes.
    Result acquire(Purpose purpose);

private:
    int fFile = -1;
};

#endif
