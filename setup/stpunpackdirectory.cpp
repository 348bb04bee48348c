// The unpack directory of a run.
#include "stpunpackdirectory.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "io/noxsystem.h"

namespace {

// mkdtemp() replaces the X's with letters and digits.
const char kNamePattern[] = "setup-XXXXXX";
const char kNewLockFileName[] = ".kavix-setup.lock.new";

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

bool isRunDirectoryName(const char *name)
{
    static const QRegularExpression pattern(QStringLiteral("^setup-[A-Za-z0-9]{6}$"));
    return pattern.match(QString::fromLatin1(name)).hasMatch();
}

// Removes everything inside the directory open as dir, depth first, without following links.
// False when something stays.
bool removeContents(int dir)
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
    bool complete = true;
    while (const dirent *entry = ::readdir(stream)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat status;
        if (::fstatat(dir, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            complete = complete && errno == ENOENT;
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            const Descriptor child(::openat(dir, name, kDirectoryFlags));
            // A directory that became a link since is removed as a link below.
            if (child.get() >= 0) {
                complete = removeContents(child.get()) && complete;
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

// Removes the directory name inside parent with its contents; a link of that name is left alone.
bool removeTree(int parent, const char *name)
{
    const Descriptor dir(::openat(parent, name, kDirectoryFlags));
    if (dir.get() < 0)
        return errno == ENOENT || errno == ELOOP || errno == ENOTDIR;
    const bool emptied = removeContents(dir.get());
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 ? emptied : errno == ENOENT && emptied;
}

// The lock file of the unpack directory dir (open), locked, when the directory belongs to a run
// that is gone: it holds a lock file of this user that nobody holds. -1 otherwise.
int lockOfDeadRun(int dir)
{
    const QByteArray lockName = QLatin1String(TStpUnpackDirectory::LockFileName).latin1();
    Descriptor lock(::openat(dir, lockName.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status;
    if (lock.get() < 0 || ::fstat(lock.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid() || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
        return -1;
    return lock.release();
}

} // namespace

TStpUnpackDirectory::~TStpUnpackDirectory()
{
    remove();
}

bool TStpUnpackDirectory::make(const QString &parent, QString *error)
{
    remove();
    const QString base = QFileInfo(parent).absoluteFilePath();
    removeDeadRuns(base);
    QByteArray pattern = QFile::encodeName(QDir::cleanPath(base + QLatin1Char('/') + QLatin1String(kNamePattern)));
    // mkdtemp makes the directory with mode 0700 and never reuses an existing name or link.
    if (!::mkdtemp(pattern.data())) {
        if (error)
            *error = qt_error_string(errno);
        return false;
    }
    fPath = QFile::decodeName(pattern);
    // The lock is taken under a name that no sweep looks at and only then given its name, so that a
    // sweep never finds the lock file of a living run unlocked.
    const Descriptor dir(::open(pattern.constData(), kDirectoryFlags));
    Descriptor lock(dir.get() < 0 ? -1
                                  : ::openat(dir.get(), kNewLockFileName,
                                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const QByteArray lockName = QLatin1String(LockFileName).latin1();
    if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0 ||
        ::renameat(dir.get(), kNewLockFileName, dir.get(), lockName.constData()) != 0) {
        if (error)
            *error = qt_error_string(errno);
        remove();
        return false;
    }
    fLock = lock.release();
    noxTrace(QStringLiteral("stpinstall unpack directory %1").arg(fPath));
    return true;
}

bool TStpUnpackDirectory::remove()
{
    if (fPath.isEmpty())
        return true;
    const QFileInfo info(fPath);
    bool removed = false;
    const Descriptor parent(
        ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() >= 0)
        removed = removeTree(parent.get(), QFile::encodeName(info.fileName()).constData());
    if (!removed)
        noxTrace(QStringLiteral("stpinstall could not remove all of %1").arg(fPath));
    // The lock goes last: until then no other run takes the directory for a dead one.
    if (fLock >= 0)
        ::close(fLock);
    fLock = -1;
    fPath.clear();
    return removed;
}

int TStpUnpackDirectory::removeDeadRuns(const QString &parent)
{
    const Descriptor dir(::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int listing = dir.get() < 0 ? -1 : ::dup(dir.get());
    DIR *stream = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!stream) {
        if (listing >= 0)
            ::close(listing);
        return 0;
    }
    int removed = 0;
    while (const dirent *entry = ::readdir(stream)) {
        const char *name = entry->d_name;
        if (!isRunDirectoryName(name))
            continue;
        struct stat named;
        if (::fstatat(dir.get(), name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(named.st_mode) ||
            named.st_uid != ::geteuid())
            continue;
        const Descriptor run(::openat(dir.get(), name, kDirectoryFlags));
        struct stat opened;
        if (run.get() < 0 || ::fstat(run.get(), &opened) != 0 || opened.st_dev != named.st_dev ||
            opened.st_ino != named.st_ino)
            continue;
        const Descriptor lock(lockOfDeadRun(run.get()));
        if (lock.get() < 0)
            continue;
        noxTrace(QStringLiteral("stpinstall removing the unpack directory of a dead run: %1/%2")
                     .arg(parent, QString::fromLatin1(name)));
        // The lock stays held while the directory goes, so that two runs never sweep it at once.
        if (removeContents(run.get()) && ::unlinkat(dir.get(), name, AT_REMOVEDIR) == 0)
            ++removed;
    }
    ::closedir(stream);
    return removed;
}
