#include "installer/msiinstalllock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "platform/registry.h"

MsiInstallLock::~MsiInstallLock()
{
    if (fFile >= 0)
        close(fFile);
}

MsiInstallLock::Result MsiInstallLock::acquire()
{
    const QString path = Registry::databasePath() + QStringLiteral(".install-lock");
    QDir().mkpath(QFileInfo(path).path());
    fFile = open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fFile < 0)
        return Failed;
    return flock(fFile, LOCK_EX | LOCK_NB) == 0 ? Acquired : errno == EWOULDBLOCK ? Busy : Failed;
}
