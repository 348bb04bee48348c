#include "installer/msiinstalllock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QThread>
#include <cerrno>
#include <chrono>

#include "platform/registry.h"

namespace {

constexpr off_t kHeldByte = 0;       // held by every holder
constexpr off_t kInstallingByte = 1; // held by an installation as well
constexpr int kPollMs = 10;

struct flock byteRange(short type, off_t byte)
{
    struct flock range = {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = byte;
    range.l_len = 1;
    return range;
}

// Takes the byte without waiting: 1 taken, 0 held by another, -1 failed (errno set).
int take(int file, off_t byte)
{
    struct flock range = byteRange(F_WRLCK, byte);
    if (fcntl(file, F_OFD_SETLK, &range) == 0)
        return 1;
    return errno == EAGAIN || errno == EACCES ? 0 : -1;
}

// Whether another holder has the byte: 1 yes, 0 no, -1 failed (errno set).
int heldByOther(int file, off_t byte)
{
    struct flock range = byteRange(F_WRLCK, byte);
    if (fcntl(file, F_OFD_GETLK, &range) != 0)
        return -1;
    return range.l_type == F_UNLCK ? 0 : 1;
}

// Makes the missing folders above the file, each as mkdir makes it: one that is there already
// fails harmlessly, and opening the file tells whether its folder could be made.
void makeParents(const QByteArray &file)
{
    for (qsizetype slash = file.indexOf('/', 1); slash > 0; slash = file.indexOf('/', slash + 1))
        mkdir(file.left(slash).constData(), 0777);
}

} // namespace

MsiInstallLock::~MsiInstallLock()
{
    if (fFile >= 0)
        close(fFile);
}

MsiInstallLock::Result MsiInstallLock::acquire(Purpose purpose)
{
    const QByteArray path = QFile::encodeName(Registry::databasePath() + QStringLiteral(".install-lock"));
    makeParents(path);
    fFile = open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fFile < 0)
        return Failed;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(purpose == Installation ? kRecoveryWaitMs : 0);
    for (;;) {
        const int held = take(fFile, kHeldByte);
        if (held < 0)
            return Failed;
        if (held > 0)
            break;
        // The holder takes the installing byte right after the held one: it is asked anew each time.
        const int installing = heldByOther(fFile, kInstallingByte);
        if (installing < 0)
            return Failed;
        if (installing > 0 || std::chrono::steady_clock::now() >= deadline)
            return Busy;
        QThread::msleep(kPollMs);
    }
    if (purpose == Installation && take(fFile, kInstallingByte) <= 0) {
        // Only a holder of the first byte takes the second: it cannot be held by another.
        close(fFile);
        fFile = -1;
        return Failed;
    }
    return Acquired;
}
