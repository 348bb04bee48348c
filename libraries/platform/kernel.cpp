#include "platform/kernel.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>

#include "platform/winapi.h"

namespace Kernel {

QString expandEnvironment(const QString &text)
{
    QString result;
    result.reserve(text.size());
    qsizetype at = 0;
    while (at < text.size()) {
        qsizetype open = text.indexOf(u'%', at);
        qsizetype close = open < 0 ? -1 : text.indexOf(u'%', open + 1);
        if (close < 0) {
            result += text.mid(at);
            break;
        }
        result += text.mid(at, open - at);
        QByteArray name = text.mid(open + 1, close - open - 1).toLocal8Bit();
        if (!name.isEmpty() && qEnvironmentVariableIsSet(name.constData())) {
            result += qEnvironmentVariable(name.constData());
            at = close + 1;
        } else {
            // Not a reference: keep the first "%" and look again from the second.
            result += text.mid(open, close - open);
            at = close;
        }
    }
    return result;
}

namespace {

// One line of a mount table.
struct Mount
{
    qint64 id;
    qint64 parent;
    QString device; // major:minor
    QString point;
    QString type;
};

// Mount points escape space, tab, newline and backslash as three octal digits ("\040").
QString unescapeMountField(const QByteArray &field)
{
    auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
            isOctal(field[i + 3])) {
            out += char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return QString::fromUtf8(out);
}

bool isDeviceNumber(const QByteArray &field)
{
    qsizetype colon = field.indexOf(':');
    bool major = false, minor = false;
    field.left(colon).toUInt(&major);
    field.mid(colon + 1).toUInt(&minor);
    return colon > 0 && major && minor;
}

// "id parent major:minor root mount-point options [optional fields] - type source super-options"
QList<Mount> parseMountInfo(const QByteArray &text)
{
    QList<Mount> result;
    for (const QByteArray &line : text.split('\n')) {
        QList<QByteArray> fields = line.split(' ');
        qsizetype dash = fields.indexOf("-", 6);
        if (dash < 0 || dash + 1 >= fields.size())
            continue;
        bool idOk = false, parentOk = false;
        Mount mount{fields[0].toLongLong(&idOk), fields[1].toLongLong(&parentOk), QString::fromLatin1(fields[2]),
                    unescapeMountField(fields[4]), QString::fromUtf8(fields[dash + 1])};
        if (idOk && parentOk && isDeviceNumber(fields[2]) && mount.point.startsWith(u'/') &&
            QDir::cleanPath(mount.point) == mount.point)
            result.append(mount);
    }
    return result;
}

// File systems that hold no files of their own: kernel interfaces, device nodes, trees of other
// mounts. Every other type (disks, network shares, tmpfs, fuse) can hold files.
bool holdsFiles(const QString &type)
{
    static const QSet<QString> pseudo = {
        QStringLiteral("proc"),       QStringLiteral("sysfs"),       QStringLiteral("cgroup"),
        QStringLiteral("cgroup2"),    QStringLiteral("devtmpfs"),    QStringLiteral("devpts"),
        QStringLiteral("mqueue"),     QStringLiteral("debugfs"),     QStringLiteral("tracefs"),
        QStringLiteral("securityfs"), QStringLiteral("pstore"),      QStringLiteral("bpf"),
        QStringLiteral("configfs"),   QStringLiteral("fusectl"),     QStringLiteral("hugetlbfs"),
        QStringLiteral("autofs"),     QStringLiteral("binfmt_misc"), QStringLiteral("efivarfs"),
        QStringLiteral("rpc_pipefs"), QStringLiteral("nsfs"),        QStringLiteral("selinuxfs"),
        QStringLiteral("nfsd"),       QStringLiteral("binder"),      QStringLiteral("devfs")};
    return !pseudo.contains(type);
}

// The directory that holds a path: "/a" for "/a/b", "/" for "/a".
QString parentPath(const QString &path)
{
    qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString deviceName(dev_t device)
{
    return QStringLiteral("%1:%2").arg(major(device)).arg(minor(device));
}

// Whether a path is a directory, read without waiting for a network server and without triggering
// an automount: a mount point of a share that no longer answers must not hang the volume list.
bool isDirectoryNow(const QString &path)
{
    struct statx status;
    return statx(AT_FDCWD, QFile::encodeName(path).constData(),
                 AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC | AT_SYMLINK_NOFOLLOW, STATX_TYPE, &status) == 0 &&
           S_ISDIR(status.stx_mode);
}

QString absoluteClean(const QString &path)
{
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

} // namespace

VolumeTable::VolumeTable(const QByteArray &mountInfo, const QString &rootDevice,
                         const std::function<bool(const QString &)> &isDirectory)
{
    const QList<Mount> mounts = parseMountInfo(mountInfo);
    QMultiHash<QString, qsizetype> byPoint;
    QHash<qint64, qsizetype> byId;
    for (qsizetype i = 0; i < mounts.size(); ++i) {
        byPoint.insert(mounts[i].point, i);
        byId.insert(mounts[i].id, i);
    }

    // Which mount is seen at each mount point, decided from the top of the tree down: a mount is
    // seen when it was mounted on the mount seen at the nearest mount point above it, or on a
    // mount at its own point that is seen that way (a stack), and nothing was mounted over it.
    // A table without "/" (a chroot) starts from mounts whose parent lies outside it.
    QList<QString> points = byPoint.uniqueKeys();
    std::sort(points.begin(), points.end(),
              [](const QString &a, const QString &b) { return a.size() != b.size() ? a.size() < b.size() : a < b; });
    QHash<QString, qint64> seenId;
    for (const QString &point : std::as_const(points)) {
        std::optional<qint64> base;
        for (QString above = point; above != QLatin1String("/") && !base;) {
            above = parentPath(above);
            if (seenId.contains(above))
                base = seenId.value(above);
        }
        const QList<qsizetype> here = byPoint.values(point);
        auto mountedOn = [&](auto isBelow) {
            std::optional<qsizetype> top;
            for (qsizetype i : here)
                if (isBelow(mounts[i]) && (!top || i > *top))
                    top = i;
            return top;
        };
        std::optional<qsizetype> top = mountedOn(
            [&](const Mount &m) { return base ? m.parent == *base : !byId.contains(m.parent) || m.parent == m.id; });
        for (qsizetype steps = 0; top && steps < here.size(); ++steps) {
            std::optional<qsizetype> over =
                mountedOn([&](const Mount &m) { return m.parent == mounts[*top].id && m.id != m.parent; });
            if (!over)
                break;
            top = over;
        }
        if (top) {
            seenId.insert(point, mounts[*top].id);
            fDeviceByMountPoint.insert(point, mounts[*top].device);
        }
    }
    if (!fDeviceByMountPoint.contains(QStringLiteral("/")))
        fDeviceByMountPoint.insert(QStringLiteral("/"), rootDevice);

    // The shortest directory mount point of each device that holds files names its volume; the
    // root's device is "/" whatever it is.
    for (auto it = fDeviceByMountPoint.cbegin(); it != fDeviceByMountPoint.cend(); ++it) {
        const QString &point = it.key();
        QString name = fVolumeByDevice.value(it.value());
        if (!name.isEmpty() && (name.size() < point.size() || (name.size() == point.size() && name < point)))
            continue;
        const qsizetype index = byId.value(seenId.value(point, -1), -1);
        if (index >= 0 && holdsFiles(mounts[index].type) && isDirectory(point))
            fVolumeByDevice.insert(it.value(), point);
    }
    fVolumeByDevice.insert(fDeviceByMountPoint.value(QStringLiteral("/")), QStringLiteral("/"));
}

VolumeTable VolumeTable::current()
{
    // The kernel marks an open mount table readable with POLLPRI once any mount of the process's
    // namespace changes (poll() then takes note of the change), so the table is read and parsed
    // again only after a change, not on every free-space sample.
    static std::mutex mutex;
    static int watch = -1;
    static std::optional<VolumeTable> cached;
    std::lock_guard<std::mutex> lock(mutex);
    bool changed = !cached;
    if (watch < 0) {
        watch = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        changed = true;
    } else {
        struct pollfd event = {watch, POLLPRI, 0};
        changed = changed || ::poll(&event, 1, 0) != 0;
    }
    if (watch < 0 || changed)
        cached = read();
    return *cached;
}

VolumeTable VolumeTable::read()
{
    QByteArray text;
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (file.open(QIODevice::ReadOnly))
        text = file.readAll();
    struct stat root;
    QString rootDevice = ::stat("/", &root) == 0 ? deviceName(root.st_dev) : QString();
    return VolumeTable(text, rootDevice, isDirectoryNow);
}

QStringList VolumeTable::volumes() const
{
    QStringList result = fVolumeByDevice.values();
    result.sort();
    return result;
}

QString VolumeTable::volumeOf(const QString &canonicalPath) const
{
    if (!canonicalPath.startsWith(u'/'))
        return QString();
    // The nearest mount point at or above the path; on a file system without files, go on from the
    // directory that holds its mount point. "/" ends every walk, and its device is a volume.
    QString at = canonicalPath;
    for (;;) {
        while (!fDeviceByMountPoint.contains(at))
            at = parentPath(at);
        QString volume = fVolumeByDevice.value(fDeviceByMountPoint.value(at));
        if (!volume.isEmpty() || at == QLatin1String("/"))
            return volume.isEmpty() ? QStringLiteral("/") : volume;
        at = parentPath(at);
    }
}

QString volumeOf(const QString &path)
{
    if (path.isEmpty())
        return QString();
    QString existing = absoluteClean(path);
    while (!QFileInfo::exists(existing) && existing != QLatin1String("/"))
        existing = QFileInfo(existing).path();
    QString canonical = QFileInfo(existing).canonicalFilePath();
    return VolumeTable::current().volumeOf(canonical.isEmpty() ? existing : canonical);
}

QStringList volumes()
{
    return VolumeTable::current().volumes();
}

bool diskSpace(const QString &path, quint64 *freeToCaller, quint64 *totalBytes)
{
    QString volume = volumeOf(path);
    struct statvfs status;
    if (volume.isEmpty() || statvfs(QFile::encodeName(volume).constData(), &status) != 0)
        return false;
    if (freeToCaller)
        *freeToCaller = quint64(status.f_bavail) * status.f_frsize;
    if (totalBytes)
        *totalBytes = quint64(status.f_blocks) * status.f_frsize;
    return true;
}

bool programsCanRun(const QString &directory)
{
    struct statvfs status;
    if (directory.isEmpty() || statvfs(QFile::encodeName(directory).constData(), &status) != 0)
        return true;
    return (status.f_flag & ST_NOEXEC) == 0;
}

QString systemDirectory()
{
    return QStringLiteral("/usr");
}

QString tempDirectory()
{
    QString dir = qEnvironmentVariable("TMPDIR");
    return dir.isEmpty() ? QStringLiteral("/tmp") : dir;
}

QStringList commandLine()
{
    QStringList arguments;
    QFile file(QStringLiteral("/proc/self/cmdline"));
    if (!file.open(QIODevice::ReadOnly))
        return arguments;
    QByteArray all = file.readAll();
    if (all.endsWith('\0'))
        all.chop(1);
    if (all.isEmpty())
        return arguments;
    for (const QByteArray &argument : all.split('\0'))
        arguments.append(QFile::decodeName(argument));
    return arguments;
}

namespace {

// The real path of the file that runs, as the kernel names it; null when that name no longer leads
// to the running file (it was removed or replaced since the start, and the kernel's name then ends
// in " (deleted)", which some other file might be called).
QString runningFile()
{
    static const char self[] = "/proc/self/exe";
    struct stat running;
    if (stat(self, &running) != 0)
        return QString();
    char *real = realpath(self, nullptr);
    if (!real)
        return QString();
    struct stat named;
    const bool same = stat(real, &named) == 0 && named.st_dev == running.st_dev && named.st_ino == running.st_ino;
    const QString path = QFile::decodeName(real);
    free(real);
    return same ? path : QString();
}

} // namespace

QString executablePath()
{
    const QString running = runningFile();
    if (!running.isEmpty())
        return running;
    // Argument 0 names the file only when it is a path: a bare name was looked for along PATH,
    // and a file of that name in the working directory is some other file.
    const QString argument0 = commandLine().value(0);
    if (!argument0.contains(u'/'))
        return QString();
    const QFileInfo file(argument0);
    return file.isFile() ? file.canonicalFilePath() : QString();
}

namespace {

// "ll_TT.codeset@modifier" from the first of LC_ALL, LC_MESSAGES and LANG that is set.
QString localeName()
{
    for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        QString value = qEnvironmentVariable(variable);
        if (value.isEmpty())
            continue;
        value = value.section(u'.', 0, 0).section(u'@', 0, 0);
        if (value == QLatin1String("C") || value == QLatin1String("POSIX") || value.isEmpty())
            break;
        return value;
    }
    return QStringLiteral("en_US");
}

} // namespace

QString localeLanguage()
{
    return localeName().section(u'_', 0, 0);
}

QString localeCountry()
{
    QString country = localeName().section(u'_', 1, 1);
    return country.isEmpty() ? QStringLiteral("US") : country;
}

namespace {

// The messages of the codes, translated in the context "Kernel" by the catalogues the program has
// installed.
struct Text
{
    Q_DECLARE_TR_FUNCTIONS(Kernel)
};

} // namespace

QString errorMessage(uint32_t code)
{
    switch (code) {
    case ERROR_SUCCESS:
        return Text::tr("The operation completed successfully.");
    case ERROR_FILE_NOT_FOUND:
        return Text::tr("The system cannot find the file specified.");
    case ERROR_ACCESS_DENIED:
        return Text::tr("Access is denied.");
    case ERROR_INVALID_HANDLE:
        return Text::tr("The handle is invalid.");
    case ERROR_INVALID_PARAMETER:
        return Text::tr("The parameter is incorrect.");
    case ERROR_MORE_DATA:
        return Text::tr("More data is available.");
    case ERROR_NO_MORE_ITEMS:
        return Text::tr("No more data is available.");
    case ERROR_KEY_DELETED:
        return Text::tr("Illegal operation attempted on a registry key that has been marked for deletion.");
    case ERROR_NOT_ENOUGH_MEMORY:
        return Text::tr("There is not enough memory to complete the operation.");
    case ERROR_DISK_FULL:
        return Text::tr("There is not enough space on the disk.");
    case ERROR_BUSY: // only the registry answers it: another process holds its database
        return Text::tr("The registry is in use by another program; try again when it has finished.");
    case ERROR_BADDB:
        return Text::tr("The registry database is damaged.");
    case ERROR_REGISTRY_IO_FAILED:
        return Text::tr("The registry could not read or write its database file.");
    case ERROR_OPEN_FAILED:
        return Text::tr("The system cannot open the device or file specified.");
    case ERROR_INSTALL_USEREXIT:
        return Text::tr("The user cancelled the installation.");
    case ERROR_INSTALL_FAILURE:
        return Text::tr("Fatal error during installation.");
    case ERROR_BAD_QUERY_SYNTAX:
        return Text::tr("SQL query syntax invalid or unsupported.");
    case ERROR_INSTALL_ALREADY_RUNNING:
        return Text::tr("Another installation is already in progress. Complete that installation before "
                        "proceeding with this install.");
    case ERROR_INSTALL_PACKAGE_OPEN_FAILED:
        return Text::tr("This installation package could not be opened. Verify that the package exists and "
                        "that you can access it.");
    case ERROR_INSTALL_PACKAGE_INVALID:
        return Text::tr("This installation package could not be opened. Contact the application vendor to "
                        "verify that this is a valid installation package.");
    case ERROR_FUNCTION_FAILED:
        return Text::tr("Function failed during execution.");
    case ERROR_PATCH_PACKAGE_OPEN_FAILED:
        return Text::tr("This update package could not be opened. Verify that the update package exists and "
                        "that you can access it.");
    case ERROR_PATCH_PACKAGE_INVALID:
        return Text::tr("This update package could not be opened. Contact the application vendor to verify "
                        "that this is a valid update package.");
    case ERROR_PRODUCT_VERSION:
        return Text::tr("Another version of this product is already installed.");
    case ERROR_INVALID_COMMAND_LINE:
        return Text::tr("Invalid command line argument.");
    case ERROR_SUCCESS_REBOOT_INITIATED:
        return Text::tr("The requested operation completed successfully. The system will be restarted so the "
                        "changes can take effect.");
    case ERROR_PATCH_TARGET_NOT_FOUND:
        return Text::tr("The upgrade cannot be installed because the program to be upgraded may be missing.");
    case ERROR_INVALID_DATATYPE:
        return Text::tr("The data type of a field is not a string.");
    case ERROR_SUCCESS_REBOOT_REQUIRED:
        return Text::tr("The requested operation is successful. Changes will not be effective until the "
                        "system is rebooted.");
    default:
        return QString();
    }
}

QString shortPathName(const QString &path)
{
    return path;
}

} // namespace Kernel
