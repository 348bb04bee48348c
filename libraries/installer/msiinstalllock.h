// One installation at a time per registry database, in this process and across processes: the
// lock is an flock held on a file beside the database, opened anew by each holder, so that a second
// holder in the same process is refused as well. The kernel drops it when the holder dies.
#ifndef INSTALLER_MSIINSTALLLOCK_H
#define INSTALLER_MSIINSTALLLOCK_H

#include "installer/installerexport.h"

class NOX_INSTALLER_EXPORT MsiInstallLock
{
public:
    enum Result { Acquired, Busy, Failed };

    MsiInstallLock() = default;
    ~MsiInstallLock();
    MsiInstallLock(const MsiInstallLock &) = delete;
    MsiInstallLock &operator=(const MsiInstallLock &) = delete;

    // Never waits; Failed leaves errno set. The lock is held until the object goes.
    Result acquire();

private:
    int fFile = -1;
};

#endif
