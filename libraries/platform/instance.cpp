#include "platform/instance.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <cstdlib>

namespace Instance {

namespace {

QString &baseDirectory()
{
    static QString base;
    return base;
}

QString userDirectoryPath()
{
    const QString base = baseDirectory().isNull() ? QStringLiteral("/tmp") : baseDirectory();
    return base + QStringLiteral("/kavix-%1").arg(geteuid());
}

void refuse(const QString &path, const char *reason)
{
    qWarning("Instance: %s %s; the program runs without its single-instance guard", qPrintable(path), reason);
}

// Opens the user's directory, creating it when missing; -1 when it is refused (see the header),
// which is warned about when asked for.
// The descriptor was opened without following a link and checked after opening, so what it names
// is the directory that was checked, and nobody but its owner can replace it below /tmp (sticky).
int openUserDirectory(bool report)
{
    const QString path = userDirectoryPath();
    const QByteArray encoded = QFile::encodeName(path);
    if (mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST) {
        if (report)
            refuse(path, strerror(errno));
        return -1;
    }
    const int dir = open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        if (report)
            refuse(path, errno == ELOOP || errno == ENOTDIR ? "is not a directory" : strerror(errno));
        return -1;
    }
    struct stat status;
    const char *reason = nullptr;
    if (fstat(dir, &status) != 0)
        reason = strerror(errno);
    else if (status.st_uid != geteuid())
        reason = "belongs to another user";
    else if ((status.st_mode & 077) != 0 && fchmod(dir, 0700) != 0)
        reason = "is open to other users and cannot be made private";
    if (reason) {
        if (report)
            refuse(path, reason);
        close(dir);
        return -1;
    }
    return dir;
}

QString stem(const QString &name)
{
    QByteArray hash = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    return QStringLiteral("instance-") + QString::fromLatin1(hash);
}

} // namespace

QString nameFor(const QString &executablePath)
{
    return executablePath.toLower().remove(u'\\');
}

namespace {

// The lock that this process holds, the user's directory that holds its file, and its name there.
int sHeldLock = -1;
int sHeldDirectory = -1;
QString &heldLockFile()
{
    static QString fileName;
    return fileName;
}

// Another instance may remove the lock file as it ends (release()) between this process's open and
// its lock: the lock then guards a file that no later start sees. Only a lock on the file that the
// path still names counts; otherwise the start tries again with the file as it now is.
constexpr int kLockAttempts = 100;

void (*sBeforeLock)() = nullptr;

void releaseAtExit()
{
    release();
}

} // namespace

bool acquire(const QString &name)
{
    if (name.isEmpty())
        return true;
    const int dir = openUserDirectory(true);
    if (dir < 0)
        return true;
    const QString fileName = stem(name) + QStringLiteral(".lock");
    const QByteArray encoded = QFile::encodeName(fileName);
    const QString path = userDirectoryPath() + u'/' + fileName;
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        const int fd = openat(dir, encoded.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            refuse(path, errno == ELOOP ? "is a link" : strerror(errno));
            close(dir);
            return true;
        }
        // A lock file that someone else could have placed while the directory was open to them.
        struct stat status;
        if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
            refuse(path, "is not a file of this user");
            close(fd);
            close(dir);
            return true;
        }
        if (sBeforeLock)
            sBeforeLock();
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const bool held = errno == EWOULDBLOCK;
            close(fd);
            close(dir);
            return !held;
        }
        struct stat named;
        if (fstatat(dir, encoded.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == status.st_dev &&
            named.st_ino == status.st_ino) {
            // The descriptors stay open, and the lock held, until release() or the process's end.
            sHeldLock = fd;
            sHeldDirectory = dir;
            heldLockFile() = fileName;
            static const bool registered = std::atexit(&releaseAtExit) == 0;
            (void)registered;
            return true;
        }
        close(fd);
    }
    close(dir);
    refuse(path, "keeps being replaced");
    return true;
}

void release()
{
    if (sHeldLock < 0)
        return;
    // Removed while the lock is held: a start that opened the file before sees, once it has the
    // lock, that the path no longer names it, and tries again.
    unlinkat(sHeldDirectory, QFile::encodeName(heldLockFile()).constData(), 0);
    close(sHeldDirectory);
    close(sHeldLock);
    sHeldLock = sHeldDirectory = -1;
    heldLockFile().clear();
}

QString socketPath(const QString &name)
{
    if (name.isEmpty())
        return QString();
    // The guard has warned already when the directory is refused.
    const int dir = openUserDirectory(false);
    if (dir < 0)
        return QString();
    close(dir);
    return userDirectoryPath() + u'/' + stem(name) + QStringLiteral(".sock");
}

void setBeforeLockHook(void (*hook)())
{
    sBeforeLock = hook;
}

void setBaseDirectory(const QString &directory)
{
    baseDirectory() = directory;
}

} // namespace Instance
