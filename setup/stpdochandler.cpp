// The "mirefoldinstaller" handler.
#include "stpdochandler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>
#include <QtGlobal>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/noxfile.h"
#include "core/noxvariables.h"
#include "io/noxregkey.h"
#include "io/noxsystem.h"
#include "stpconfig.h"
#include "stpdocdestinationpage.h"
#include "stpdocintropage.h"
#include "stpinstallaction.h"
#include "stpmanager.h"
#include "xml/noxxml.h"

namespace {

const char kInstallLocationValue[] = "MIREFOLD_INSTALL_LOCATION";
// Blocks in a megabyte, and the progress positions that a run's expected total is divided into.
constexpr quint64 kBlocksPerMegabyte = 1024 * 1024 / TStpMirefoldHandler::BlockSize;
constexpr quint64 kProgressUnits = 1000;
// Blocks that the copy reads and writes at a time, and bytes that it asks the kernel to copy at
// a time (each piece's blocks are accepted before it is copied).
constexpr int kBlocksPerRead = 16;
constexpr qint64 kBytesPerKernelCopy = 1024 * 1024;

TStpHandler *makeMirefoldHandler(TStpManager *manager, TNoxXmlElement *component)
{
    return new TStpMirefoldHandler(component, manager);
}

// An open file descriptor, closed when it goes.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1) : fFd(fd) {}
    ~FileDescriptor() { close(); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return fFd; }
    bool valid() const { return fFd >= 0; }
    // 0, or the error of the close (a write that failed late shows up here).
    int close()
    {
        if (fFd < 0)
            return 0;
        const int result = ::close(fFd);
        fFd = -1;
        return result == 0 ? 0 : errno;
    }

private:
    int fFd;
};

QString systemErrorText(int error)
{
    const QString text = qt_error_string(error);
    return text.isEmpty() ? TStpMirefoldHandler::tr("Unknown error") : text;
}

QByteArray childPath(const QByteArray &parent, const QByteArray &name)
{
    return parent.endsWith('/') ? parent + name : parent + '/' + name;
}

QString childPath(const QString &parent, const QString &name)
{
    return parent.endsWith(u'/') ? parent + name : parent + u'/' + name;
}

// Whether the canonical path lies in the canonical directory root or is the root itself.
bool isWithin(const QByteArray &path, const QByteArray &root)
{
    return path == root || path.startsWith(root.endsWith('/') ? root : root + '/');
}

QByteArray canonicalPath(const QByteArray &path)
{
    char *resolved = ::realpath(path.constData(), nullptr);
    if (!resolved)
        return QByteArray();
    QByteArray result(resolved);
    std::free(resolved);
    return result;
}

// Reads up to size bytes, again when a signal interrupts the read; what read() answers.
ssize_t readSome(int fd, char *buffer, qint64 size)
{
    ssize_t got;
    do {
        got = ::read(fd, buffer, size_t(size));
    } while (got < 0 && errno == EINTR);
    return got;
}

// Writes all of data; 0, or the error of the write.
int writeAll(int fd, const char *data, qint64 size)
{
    for (qint64 written = 0; written < size;) {
        const ssize_t put = ::write(fd, data + written, size_t(size - written));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return put < 0 ? errno : EIO;
        written += put;
    }
    return 0;
}

// What transferData() moved, and the error that stopped it with the file it came from.
struct Transfer
{
    enum Side { Source, Destination };
    qint64 bytes = 0;
    int error = 0;
    Side failedSide = Source;
};

// Moves bytes from the source's offset to the destination's (fewer only where the source ends).
// The kernel copies them while byKernel holds; where it refuses (another file system, one without
// the call: EXDEV, EINVAL, ENOSYS, EOPNOTSUPP) or fails, byKernel is cleared and the rest goes
// through the buffer, whose read and write also tell which of the two files failed.
Transfer transferData(int src, int dst, qint64 bytes, char *buffer, qint64 bufferSize, bool &byKernel)
{
    Transfer transfer;
    while (byKernel && transfer.bytes < bytes) {
        const ssize_t copied = ::copy_file_range(src, nullptr, dst, nullptr, size_t(bytes - transfer.bytes), 0);
        if (copied == 0)
            return transfer;
        if (copied > 0)
            transfer.bytes += copied;
        else if (errno != EINTR)
            byKernel = false;
    }
    while (transfer.bytes < bytes) {
        const ssize_t got = readSome(src, buffer, qMin(bytes - transfer.bytes, bufferSize));
        if (got <= 0) {
            transfer.error = got < 0 ? errno : 0;
            return transfer;
        }
        if ((transfer.error = writeAll(dst, buffer, got)) != 0) {
            transfer.failedSide = Transfer::Destination;
            return transfer;
        }
        transfer.bytes += got;
    }
    return transfer;
}

} // namespace

// A directory by identity, whatever the path that leads to it.
struct TStpMirefoldHandler::DirectoryId
{
    dev_t device = 0;
    ino_t inode = 0;
    DirectoryId() = default;
    explicit DirectoryId(const struct stat &status) : device(status.st_dev), inode(status.st_ino) {}
    bool operator==(const DirectoryId &other) const { return device == other.device && inode == other.inode; }
    bool operator<(const DirectoryId &other) const
    {
        return device != other.device ? device < other.device : inode < other.inode;
    }
};

// One tree copy: where the source tree really is, the destination directory, the source
// directories being copied from the top down to the one now read, and every source directory
// entered so far (several links to one folder copy it once).
struct TStpMirefoldHandler::Walk
{
    QByteArray sourceRoot;
    std::vector<DirectoryId> path;
    std::set<DirectoryId> entered;
    DirectoryId destination;

    bool onPath(const DirectoryId &id) const { return std::find(path.begin(), path.end(), id) != path.end(); }
};

TStpMirefoldHandler::TStpMirefoldHandler(TNoxXmlElement *component, TStpManager *manager)
    : TStpHandler(component, manager, "mirefoldinstaller")
{
    addPages();
    fSourceDir = sourceDir();
    const int size = getSrcSize();
    if (TStpInstallAction *action = manager ? manager->installAction() : nullptr)
        action->writeNumEntry(StpEntry::SourceSize, size, true);
    fInitialBlocksTotal = quint64(size) * kBlocksPerMegabyte;
    fBlocksTotal = fInitialBlocksTotal;
    fBlocksPerUnit = fInitialBlocksTotal >= kProgressUnits ? fInitialBlocksTotal / kProgressUnits : 1;
    fInitialBlocksPerUnit = fBlocksPerUnit;
}

void TStpMirefoldHandler::addPages()
{
    TStpInstallAction *action = manager() ? manager()->installAction() : nullptr;
    if (!action)
        return;
    addPage(action, new TStpMirefoldIntroPage(action));
    addPage(action, new TStpGetDestinationPage(action));
}

QString TStpMirefoldHandler::sourceName() const
{
    TNoxXmlElement *component = element();
    const QString name = component ? component->find(StpConfig::SourceDirectory)->text() : QString();
    return name.isEmpty() ? QString(StpConfig::SourceDirectoryDefault) : name;
}

QString TStpMirefoldHandler::sourceDir() const
{
    const QString found = findFile(sourceName());
    if (found.isEmpty())
        return QString();
    const QFileInfo source(found);
    const QString absolute = QDir::cleanPath(source.absoluteFilePath());
    // The program's own directory is never taken for the documentation, under whatever name.
    const QFileInfo application(noxAppPath());
    if (absolute == QDir::cleanPath(application.absoluteFilePath()) ||
        (!source.canonicalFilePath().isEmpty() && source.canonicalFilePath() == application.canonicalFilePath()))
        return QString();
    return absolute;
}

QString TStpMirefoldHandler::destination() const
{
    TStpInstallAction *action = manager() ? manager()->installAction() : nullptr;
    return action ? action->readEntry(StpEntry::DestinationPath) : QString();
}

long TStpMirefoldHandler::writeInstallLocation()
{
    const QString path = noxExpandVariables(QString(StpConfig::DocInstallPathKey), manager(), false);
    TRegKey key(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS);
    LONG result = key.create();
    if (result == ERROR_SUCCESS)
        result = key.writeString(QString::fromLatin1(kInstallLocationValue), fDestination);
    key.close();
    return result;
}

STP::eStatus TStpMirefoldHandler::status()
{
    const QString path = noxExpandVariables(QString(StpConfig::DocInstallPathKey), manager(), false);
    TRegKey key(HKEY_LOCAL_MACHINE, path, KEY_READ);
    QString recorded;
    if (key.open() != ERROR_SUCCESS || key.readString(QString::fromLatin1(kInstallLocationValue), recorded,
                                                      StpConfig::DocInstallLocationMaxChars) != ERROR_SUCCESS)
        return STP::NotInstalled;
    return !recorded.isEmpty() && QFileInfo(recorded).isDir() ? STP::Installed : STP::NotInstalled;
}

bool TStpMirefoldHandler::tellsStatus() const
{
    return true;
}

int TStpMirefoldHandler::getSrcSize() const
{
    TNoxXmlElement *component = element();
    const QString text = component ? component->find(StpConfig::SourceSize)->text() : QString();
    if (text.isEmpty()) {
        qCDebug(noxTraceCategory).noquote()
            << QStringLiteral("getSrcSize(): no \"size\" tag found in config file; defaulting to %1")
                   .arg(StpConfig::SourceSizeDefault);
        return StpConfig::SourceSizeDefault;
    }
    bool ok = false;
    const int size = text.trimmed().toInt(&ok, 10);
    if (!ok || size < 0 || size > MaxSourceSize) {
        qCDebug(noxTraceCategory).noquote()
            << QStringLiteral("getSrcSize(): \"%1\" is not a size in megabytes; defaulting to %2")
                   .arg(text)
                   .arg(StpConfig::SourceSizeDefault);
        return StpConfig::SourceSizeDefault;
    }
    return size;
}

bool TStpMirefoldHandler::setup()
{
    emit background(false);
    emit enableCancel(true);
    fDestination = destination();
    fBlocksDone = 0;
    fBlocksTotal = fInitialBlocksTotal;
    fBlocksPerUnit = fInitialBlocksPerUnit;
    fShownProgress = {-1, -1};
    if (copyDir(fSourceDir, fDestination)) {
        // The end: a total raised ahead of the copy comes down to what was copied.
        if (fBlocksDone > 0 && fBlocksTotal > fInitialBlocksTotal) {
            fBlocksTotal = fBlocksDone;
            reportProgress();
        }
        const long recorded = writeInstallLocation();
        if (recorded == ERROR_SUCCESS) {
            setState(STP::Installed);
            return true;
        }
        // Without its record the documentation is not installed: a later run would not find it.
        reportMessage(STP::Fatal,
                      tr("The documentation was copied to %1, but its location could not be recorded in the "
                         "registry: %2")
                          .arg(fDestination, errorText(unsigned(recorded))));
        setState(STP::Failed);
        return false;
    }
    reportMessage(STP::Fatal, tr("Copy failed: %1").arg(fLastMessage));
    setState(STP::Failed);
    return false;
}

bool TStpMirefoldHandler::remove()
{
    return false;
}

void TStpMirefoldHandler::abort() {}

bool TStpMirefoldHandler::fail(const QString &path, int error)
{
    fLastMessage = tr("%1: %2").arg(displayPath(path), systemErrorText(error));
    return false;
}

void TStpMirefoldHandler::warn(const QString &text)
{
    reportMessage(STP::Warning, text);
}

bool TStpMirefoldHandler::copyDir(const QString &src, const QString &dst)
{
    fLastMessage.clear();
    fTarget = dst;
    if (src.isEmpty())
        return fail(sourceName(), ENOENT);
    if (!QDir::isAbsolutePath(dst)) {
        fLastMessage = tr("The destination \"%1\" is not an absolute path").arg(dst);
        return false;
    }
    const QByteArray srcPath = QFile::encodeName(QDir::cleanPath(QFileInfo(src).absoluteFilePath()));
    FileDescriptor srcDir(::open(srcPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat srcStatus;
    if (!srcDir.valid() || ::fstat(srcDir.get(), &srcStatus) != 0)
        return fail(src, errno);
    Walk walk;
    walk.sourceRoot = canonicalPath(srcPath);
    if (walk.sourceRoot.isEmpty())
        return fail(src, errno);

    // The destination itself may be reached through a link: the user chose it.
    const QByteArray dstPath = QFile::encodeName(dst);
    if (::mkdir(dstPath.constData(), 0777) != 0 && errno != EEXIST)
        return fail(dst, errno);
    FileDescriptor dstDir(::open(dstPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat dstStatus;
    if (!dstDir.valid() || ::fstat(dstDir.get(), &dstStatus) != 0)
        return fail(dst, errno);
    walk.destination = DirectoryId(dstStatus);
    walk.path.emplace_back(srcStatus);
    walk.entered.insert(DirectoryId(srcStatus));
    return copyTree(walk, srcDir.get(), srcPath, dstDir.get(), dst);
}

bool TStpMirefoldHandler::copyTree(Walk &walk, int srcDir, const QByteArray &srcPath, int dstDir,
                                   const QString &dstPath)
{
    // Writing into a directory of the tree being read would overwrite the documentation with
    // itself (the destination holds the source, and this level leads back into it).
    struct stat dstStatus;
    if (::fstat(dstDir, &dstStatus) != 0)
        return fail(dstPath, errno);
    if (walk.onPath(DirectoryId(dstStatus))) {
        fLastMessage = tr("%1 is a directory of the documentation itself").arg(dstPath);
        return false;
    }

    // Names first, then the copies: a directory is read to its end before anything is written.
    std::vector<std::pair<QString, QByteArray>> entries;
    {
        const int listFd = ::fcntl(srcDir, F_DUPFD_CLOEXEC, 0);
        DIR *list = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
        if (!list) {
            const int error = errno;
            if (listFd >= 0)
                ::close(listFd);
            return fail(QFile::decodeName(srcPath), error);
        }
        errno = 0;
        while (const dirent *entry = ::readdir(list)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                entries.emplace_back(QFile::decodeName(name), name);
            errno = 0;
        }
        const int error = errno;
        ::closedir(list);
        if (error != 0)
            return fail(QFile::decodeName(srcPath), error);
    }
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
        const int order = a.first.compare(b.first, Qt::CaseInsensitive);
        return order != 0 ? order < 0 : a.second < b.second;
    });
    for (const auto &[display, name] : entries) {
        if (!copyEntry(walk, srcDir, srcPath, dstDir, childPath(dstPath, display), name))
            return false;
    }
    return true;
}

bool TStpMirefoldHandler::copyEntry(Walk &walk, int srcDir, const QByteArray &srcPath, int dstDir,
                                    const QString &dstPath, const QByteArray &name)
{
    const QByteArray path = childPath(srcPath, name);
    // The name as messages show it, made only for a message.
    const auto shown = [&] { return displayPath(QFile::decodeName(path)); };
    struct stat status;
    if (::fstatat(srcDir, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(shown(), errno);

    // A link is followed only to a place inside the source tree, and then opened by that place.
    QByteArray linkTarget;
    if (S_ISLNK(status.st_mode)) {
        linkTarget = canonicalPath(path);
        if (linkTarget.isEmpty() || !isWithin(linkTarget, walk.sourceRoot)) {
            warn(tr("%1 was not copied: it leads outside the documentation.").arg(shown()));
            return true;
        }
        if (::stat(linkTarget.constData(), &status) != 0)
            return fail(shown(), errno);
    }
    const auto openSource = [&](int flags) {
        return linkTarget.isEmpty() ? ::openat(srcDir, name.constData(), flags | O_NOFOLLOW)
                                    : ::open(linkTarget.constData(), flags);
    };

    if (S_ISREG(status.st_mode)) {
        // Not blocking: should a FIFO have taken the file's place, the open returns at once and
        // the check of the open file refuses it.
        FileDescriptor file(openSource(O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!file.valid())
            return fail(shown(), errno);
        return copyOpenFile(file.get(), path, dstDir, name, dstPath);
    }
    if (!S_ISDIR(status.st_mode)) {
        fLastMessage = tr("%1 is not a regular file").arg(shown());
        return false;
    }

    FileDescriptor directory(openSource(O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid() || ::fstat(directory.get(), &status) != 0)
        return fail(shown(), errno);
    const DirectoryId id(status);
    if (walk.onPath(id)) {
        warn(tr("%1 was not copied: it leads back into a directory being copied.").arg(shown()));
        return true;
    }
    if (id == walk.destination) {
        warn(tr("%1 was not copied: it is the destination.").arg(shown()));
        return true;
    }
    if (walk.path.size() > size_t(MaxDepth))
        return fail(shown(), ENAMETOOLONG);
    if (!walk.entered.insert(id).second) {
        warn(tr("%1 was not copied: that directory is copied once, under another name.").arg(shown()));
        return true;
    }
    // A link in the destination is never followed: in place of a directory it fails the copy.
    if (::mkdirat(dstDir, name.constData(), 0777) != 0 && errno != EEXIST)
        return fail(dstPath, errno);
    FileDescriptor target(::openat(dstDir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!target.valid())
        return fail(dstPath, errno == ELOOP ? ENOTDIR : errno);
    walk.path.push_back(id);
    const bool copied = copyTree(walk, directory.get(), path, target.get(), dstPath);
    walk.path.pop_back();
    return copied;
}

bool TStpMirefoldHandler::copyOpenFile(int src, const QByteArray &srcPath, int dstDir, const QByteArray &dstName,
                                       const QString &dstPath)
{
    struct stat status;
    if (::fstat(src, &status) != 0)
        return fail(QFile::decodeName(srcPath), errno);
    if (!S_ISREG(status.st_mode)) {
        fLastMessage = tr("%1 is not a regular file").arg(displayPath(QFile::decodeName(srcPath)));
        return false;
    }
    // A new file: whatever had the name (a link, a file with other hard links) is replaced, never
    // written through. Mostly nothing has it: the name is removed only when it is taken.
    const auto create = [&] {
        return ::openat(dstDir, dstName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    };
    int created = create();
    if (created < 0 && errno == EEXIST) {
        if (::unlinkat(dstDir, dstName.constData(), 0) != 0 && errno != ENOENT)
            return fail(dstPath, errno);
        created = create();
    }
    if (created < 0)
        return fail(dstPath, errno);
    FileDescriptor target(created);
    if (!copyData(src, srcPath, status.st_size, target.get(), dstPath))
        return false;
    if (const int error = target.close())
        return fail(dstPath, error);
    return true;
}

void TStpMirefoldHandler::growTotal()
{
    // A tree larger than its "size": the expected total doubles past what is done, so that the bar
    // never shows the end before the copy is over, and the divisor grows with it, so that a run
    // reports about as often as one whose size was right.
    fBlocksTotal = qMax<quint64>(2 * fBlocksDone, kProgressUnits);
    fBlocksPerUnit = qMax<quint64>(fBlocksTotal / kProgressUnits, 1);
}

void TStpMirefoldHandler::reportProgress()
{
    // A report only when the bar moves: each one samples every volume's free space, and a large
    // tree has hundreds of blocks to a step of the bar.
    const auto position = [this](quint64 blocks) { return int(qMin<quint64>(blocks / fBlocksPerUnit, INT_MAX)); };
    const std::pair<int, int> shown{position(fBlocksDone), position(fBlocksTotal)};
    if (shown != fShownProgress) {
        fShownProgress = shown;
        emit progressUpdate(shown.first, shown.second);
    }
}

bool TStpMirefoldHandler::acceptBlocks(qint64 bytes, qint64 &accepted)
{
    // Each block counts alone: the cancel consulted before it, the progress after it.
    for (accepted = 0; accepted < bytes; accepted = qMin<qint64>(accepted + BlockSize, bytes)) {
        if (manager() && manager()->cancelPending())
            return false;
        ++fBlocksDone;
        if (fBlocksDone >= fBlocksTotal)
            growTotal();
        reportProgress();
    }
    return true;
}

bool TStpMirefoldHandler::copyData(int src, const QByteArray &srcPath, qint64 size, int dst, const QString &dstPath)
{
    // The blocks of a piece are accepted first, then written together: two system calls per block
    // cost more than the copy itself, and a cancel keeps the blocks after it from being written.
    // The file's length as it was opened is copied by the kernel, without the data passing through
    // here; what lies beyond it (a file that grew) is read first and accepted as it comes.
    char buffer[BlockSize * kBlocksPerRead];
    const auto moved = [&](const Transfer &transfer) {
        return transfer.error == 0 ||
               fail(transfer.failedSide == Transfer::Source ? QFile::decodeName(srcPath) : dstPath, transfer.error);
    };
    bool byKernel = true;
    for (qint64 copied = 0;;) {
        if (copied < size) {
            qint64 accepted = 0;
            const bool goOn = acceptBlocks(qMin<qint64>(size - copied, kBytesPerKernelCopy), accepted);
            const Transfer transfer = transferData(src, dst, accepted, buffer, sizeof buffer, byKernel);
            if (!moved(transfer))
                return false;
            if (!goOn)
                return cancelled();
            // The file ended early (it shrank since it was opened): that end is the copy's.
            if (transfer.bytes < accepted)
                return true;
            copied += accepted;
            continue;
        }
        const ssize_t got = readSome(src, buffer, sizeof buffer);
        if (got < 0)
            return fail(QFile::decodeName(srcPath), errno);
        if (got == 0)
            return true;
        qint64 accepted = 0;
        const bool goOn = acceptBlocks(got, accepted);
        if (const int error = writeAll(dst, buffer, accepted))
            return fail(dstPath, error);
        if (!goOn)
            return cancelled();
    }
}

bool TStpMirefoldHandler::cancelled()
{
    fLastMessage = tr("aborted\n\nYou may want to remove any files copied to %1.").arg(fTarget);
    return false;
}

bool TStpMirefoldHandler::copyFile(const QString &src, const QString &dst)
{
    fLastMessage.clear();
    fTarget = dst;
    const QByteArray srcPath = QFile::encodeName(src);
    struct stat status;
    if (::stat(srcPath.constData(), &status) != 0)
        return fail(src, errno);
    if (!S_ISREG(status.st_mode)) {
        fLastMessage = tr("%1 is not a regular file").arg(displayPath(src));
        return false;
    }
    FileDescriptor file(::open(srcPath.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid())
        return fail(src, errno);
    const QFileInfo target(dst);
    const QByteArray dstDirPath = QFile::encodeName(target.absolutePath());
    FileDescriptor dstDir(::open(dstDirPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dstDir.valid())
        return fail(dst, errno);
    return copyOpenFile(file.get(), srcPath, dstDir.get(), QFile::encodeName(target.fileName()), dst);
}

void registerMirefoldHandler()
{
    TStpManager::registerHandlerFactory(StpConfig::KindDocumentation, makeMirefoldHandler);
}
