// The unpack directory of a run.
#include "stpunpackdirectory.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "io/noxsystem.h"

namespace {

const char kNamePrefix[] = "setup-";
constexpr int kNameRandomLength = 6;
constexpr int kNameAttempts = 100;
const char kNewLockFileName[] = ".kavix-setup.lock.new";
// Where a subtree too deep to walk is moved to, at the top of the directory being removed.
const char kMovedUpPrefix[] = ".kavix-setup-deep-";
// The most directories a removal holds open at once (two descriptors each).
constexpr int kMaxOpenLevels = 32;

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Closes a descriptor when it goes out of scope.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : fFd(fd) {}
    ~Descriptor()
    {
        if (fFd >= 0)
            ::close(fFd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fFd; }
    int release() { return std::exchange(fFd, -1); }

private:
    int fFd;
};

QByteArray lockFileName()
{
    return QLatin1String(TStpUnpackDirectory::LockFileName).latin1();
}

bool isRunDirectoryName(const char *name)
{
    static const QRegularExpression pattern(QStringLiteral("^setup-[A-Za-z0-9]{6}$"));
    return pattern.match(QString::fromLatin1(name)).hasMatch();
}

bool isProbeFileName(const char *name)
{
    static const QRegularExpression pattern(
        u'^' + QRegularExpression::escape(QString(TStpUnpackDirectory::ProbeFilePattern).chopped(kNameRandomLength)) +
        QStringLiteral("[A-Za-z0-9]{6}$"));
    return pattern.match(QString::fromLatin1(name)).hasMatch();
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the entry's contents were last changed long enough ago for a dead run's leftover.
bool isOldLeftover(const struct stat &status)
{
    return status.st_mtime <= std::time(nullptr) - TStpUnpackDirectory::LeftoverSeconds;
}

// Why a directory of that status may not hold unpack directories; empty when it may.
QString whyNotPrivate(const struct stat &status)
{
    if (!S_ISDIR(status.st_mode))
        return QStringLiteral("it is not a directory");
    if (status.st_uid != ::geteuid() && status.st_uid != 0)
        return QStringLiteral("it belongs to another user (uid %1)").arg(status.st_uid);
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) && !(status.st_mode & S_ISVTX))
        return QStringLiteral("other users may write into it and it has no sticky bit (mode %1)")
            .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return QString();
}

// Removes the directory tree at top, without following links, holding at most kMaxOpenLevels
// directories open: a directory met deeper than that is moved up to the top under a new name and
// is removed from there in a later pass.
class TreeRemoval
{
public:
    explicit TreeRemoval(int top) : fTop(top) {}

    // Empties the top directory except the entry named keep (may be null). False when something
    // stays.
    bool emptyTop(const char *keep)
    {
        bool complete = true;
        do {
            fMoved = false;
            complete = empty(fTop, 1, keep);
        } while (complete && fMoved);
        return complete;
    }

private:
    bool empty(int dir, int level, const char *keep)
    {
        // The directory is the user's own: whatever its mode, its entries may be removed.
        ::fchmod(dir, 0700);
        const int listing = ::dup(dir);
        DIR *stream = listing >= 0 ? ::fdopendir(listing) : nullptr;
        if (!stream) {
            if (listing >= 0)
                ::close(listing);
            return false;
        }
        // The listing shares its position with dir, which an earlier pass may have read to the end.
        ::rewinddir(stream);
        bool complete = true;
        while (const dirent *entry = ::readdir(stream)) {
            const char *name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || (keep && std::strcmp(name, keep) == 0))
                continue;
            struct stat status;
            if (::fstatat(dir, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                complete = complete && errno == ENOENT;
                continue;
            }
            if (S_ISDIR(status.st_mode)) {
                if (level >= kMaxOpenLevels) {
                    complete = moveUp(dir, name) && complete;
                    continue;
                }
                const Descriptor child(::openat(dir, name, kDirectoryFlags));
                // A directory that became a link since is removed as a link below.
                if (child.get() >= 0) {
                    complete = empty(child.get(), level + 1, nullptr) && complete;
                    if (::unlinkat(dir, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
                        complete = false;
                    continue;
                }
            }
            if (::unlinkat(dir, name, 0) != 0 && errno != ENOENT)
                complete = false;
        }
        ::closedir(stream);
        return complete;
    }

    // Moves the directory name inside dir to the top under a name that is free there.
    bool moveUp(int dir, const char *name)
    {
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            char target[64];
            std::snprintf(target, sizeof target, "%s%u", kMovedUpPrefix, fNext++);
            if (::renameat2(dir, name, fTop, target, RENAME_NOREPLACE) == 0) {
                fMoved = true;
                return true;
            }
            if (errno != EEXIST)
                return errno == ENOENT;
        }
        return false;
    }

    int fTop;
    unsigned fNext = 0;
    bool fMoved = false;
};

// Removes the directory open as dir, found as name inside parent: its contents except the lock
// file, then the lock file, then the directory itself when name still leads to it. False when
// something stays.
bool removeRunDirectory(int parent, const char *name, int dir)
{
    const QByteArray lock = lockFileName();
    bool complete = TreeRemoval(dir).emptyTop(lock.constData());
    // The lock goes last: until then no other run takes the directory for a dead one, and a run
    // killed in between leaves a directory that still reads as a dead run's.
    if (complete && ::unlinkat(dir, lock.constData(), 0) != 0 && errno != ENOENT)
        complete = false;
    struct stat held;
    struct stat named;
    if (::fstat(dir, &held) != 0)
        return false;
    if (::fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(held, named)) {
        if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
            return false;
        return complete;
    }
    // Something else took the name: it stays. The directory itself is gone only when nothing
    // names it any more.
    return complete && held.st_nlink == 0;
}

// The lock file of the unpack directory dir (open), locked, when the directory belongs to a run
// that is gone: it holds a lock file of this user that nobody holds. -1 otherwise; *missing tells
// that there is no lock file at all.
int lockOfDeadRun(int dir, bool *missing)
{
    const QByteArray lockName = lockFileName();
    Descriptor lock(::openat(dir, lockName.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    *missing = lock.get() < 0 && errno == ENOENT;
    struct stat status;
    if (lock.get() < 0 || ::fstat(lock.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid() || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
        return -1;
    return lock.release();
}

// Removes the run directory name inside parent when it is a dead run's; true when it went.
bool removeDeadRun(int parent, const char *name)
{
    struct stat named;
    if (::fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(named.st_mode) ||
        named.st_uid != ::geteuid())
        return false;
    const Descriptor run(::openat(parent, name, kDirectoryFlags));
    struct stat opened;
    if (run.get() < 0 || ::fstat(run.get(), &opened) != 0 || !sameFile(opened, named))
        return false;
    bool missing = false;
    // The lock stays held while the directory goes, so that two runs never sweep it at once.
    const Descriptor lock(lockOfDeadRun(run.get(), &missing));
    // Without a lock file: a run killed while making or removing its directory, unless it is
    // still being made.
    if (lock.get() < 0 && !(missing && isOldLeftover(opened)))
        return false;
    return removeRunDirectory(parent, name, run.get());
}

// Removes the probe file name inside parent when a dead run left it; true when it went.
bool removeDeadProbe(int parent, const char *name)
{
    struct stat status;
    if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid() || status.st_nlink != 1 || status.st_size != 0 || !isOldLeftover(status))
        return false;
    return ::unlinkat(parent, name, 0) == 0;
}

int removeLeftovers(int parent, const QString &shownParent)
{
    const int listing = parent < 0 ? -1 : ::dup(parent);
    DIR *stream = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!stream) {
        if (listing >= 0)
            ::close(listing);
        return 0;
    }
    int removed = 0;
    while (const dirent *entry = ::readdir(stream)) {
        const char *name = entry->d_name;
        const bool run = isRunDirectoryName(name);
        if (!run && !isProbeFileName(name))
            continue;
        if (run ? removeDeadRun(parent, name) : removeDeadProbe(parent, name)) {
            qCDebug(noxTraceCategory).noquote() << QStringLiteral("stpinstall removed what a dead run left: %1/%2")
                                                       .arg(shownParent, QString::fromLatin1(name));
            ++removed;
        }
    }
    ::closedir(stream);
    return removed;
}

} // namespace

TStpUnpackDirectory::~TStpUnpackDirectory()
{
    remove();
    if (fRetired >= 0)
        ::close(fRetired);
}

bool TStpUnpackDirectory::isPrivateParent(const QString &directory, QString *reason)
{
    struct stat status;
    QString why;
    if (directory.isEmpty() || ::stat(QFile::encodeName(directory).constData(), &status) != 0)
        why = directory.isEmpty() ? QStringLiteral("no directory was given") : qt_error_string(errno);
    else
        why = whyNotPrivate(status);
    if (reason)
        *reason = why;
    return why.isEmpty();
}

bool TStpUnpackDirectory::make(const QString &parent, QString *error)
{
    remove();
    const QString base = QFileInfo(parent).absoluteFilePath();
    const auto failed = [&](const QString &reason) {
        if (error)
            *error = reason;
        remove();
        return false;
    };
    // The parent is opened once; what follows is made and checked through this descriptor.
    Descriptor parentDir(::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat parentStatus;
    if (parentDir.get() < 0 || ::fstat(parentDir.get(), &parentStatus) != 0)
        return failed(qt_error_string(errno));
    if (const QString why = whyNotPrivate(parentStatus); !why.isEmpty()) {
        qCDebug(noxTraceCategory).noquote() << QStringLiteral("stpinstall refuses %1 for unpacking: %2").arg(base, why);
        return failed(QStringLiteral("%1 can be changed by other users: %2").arg(base, why));
    }
    removeLeftovers(parentDir.get(), base);

    // A fresh name, made only here: an existing entry (a directory, a link) is never taken over.
    QByteArray name;
    int made = -1;
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < kNameAttempts && made != 0; ++attempt) {
        name = kNamePrefix;
        for (int i = 0; i < kNameRandomLength; ++i)
            name += letters[QRandomGenerator::system()->bounded(int(sizeof letters - 1))];
        made = ::mkdirat(parentDir.get(), name.constData(), 0700);
        if (made != 0 && errno != EEXIST)
            break;
    }
    if (made != 0)
        return failed(qt_error_string(errno));
    fLocation = base + u'/' + QString::fromLatin1(name);
    fParent = parentDir.release();
    fDirectory = ::openat(fParent, name.constData(), kDirectoryFlags);
    struct stat status;
    if (fDirectory < 0 || ::fstat(fDirectory, &status) != 0)
        return failed(qt_error_string(errno));
    // mkdirat's mode is less the umask: the directory is the user's alone, whatever the umask.
    if (::fchmod(fDirectory, 0700) != 0)
        return failed(qt_error_string(errno));

    // The lock is taken under a name that no sweep looks at and only then given its name, so that a
    // sweep never finds the lock file of a living run unlocked.
    Descriptor lock(::openat(fDirectory, kNewLockFileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const QByteArray lockName = lockFileName();
    if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0 ||
        ::renameat(fDirectory, kNewLockFileName, fDirectory, lockName.constData()) != 0)
        return failed(qt_error_string(errno));
    fLock = lock.release();

    // The path through the descriptor must lead to the directory itself (it does wherever /proc is
    // mounted).
    fPath = QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(fDirectory);
    struct stat reached;
    if (::stat(QFile::encodeName(fPath).constData(), &reached) != 0 || !sameFile(reached, status))
        return failed(QStringLiteral("%1 cannot be reached through /proc").arg(fLocation));
    qCDebug(noxTraceCategory).noquote()
        << QStringLiteral("stpinstall unpack directory %1 (reached as %2)").arg(fLocation, fPath);
    return true;
}

bool TStpUnpackDirectory::remove()
{
    if (fParent < 0 && fDirectory < 0 && fLock < 0)
        return true;
    bool removed = true;
    if (fDirectory >= 0) {
        removed =
            removeRunDirectory(fParent, QFile::encodeName(QFileInfo(fLocation).fileName()).constData(), fDirectory);
    } else if (fParent >= 0 && !fLocation.isEmpty()) {
        // Made but never opened: the directory is empty and removed only as a directory.
        removed =
            ::unlinkat(fParent, QFile::encodeName(QFileInfo(fLocation).fileName()).constData(), AT_REMOVEDIR) == 0 ||
            errno == ENOENT;
    }
    if (!removed)
        qCDebug(noxTraceCategory).noquote() << QStringLiteral("stpinstall could not remove all of %1").arg(fLocation);
    // The lock goes last: until then no other run takes the directory for a dead one.
    if (fRetired >= 0)
        ::close(fRetired);
    fRetired = std::exchange(fDirectory, -1);
    for (int *fd : {&fParent, &fLock}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    fPath.clear();
    fLocation.clear();
    return removed;
}

int TStpUnpackDirectory::removeDeadRuns(const QString &parent)
{
    const Descriptor dir(::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return removeLeftovers(dir.get(), parent);
}
