#include "platform/kernel.h"

#include <sys/statvfs.h>
#include <unistd.h>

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

struct Mount {
    QString root;
    QString type;
    QString source;
    QString device; // major:minor
};

// Mount points decode octal escapes ("\040" for a space).
QString unescapeMountField(const QByteArray &field)
{
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        bool octal = false;
        int code = field[i] == '\\' ? field.mid(i + 1, 3).toInt(&octal, 8) : 0;
        if (octal && i + 3 < field.size()) {
            out += char(code);
            i += 3;
        } else {
            out += field[i];
        }
    }
    return QString::fromUtf8(out);
}

QList<Mount> mounts()
{
    QList<Mount> result;
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return result;
    for (const QByteArray &line : file.readAll().split('\n')) {
        QList<QByteArray> fields = line.split(' ');
        qsizetype dash = fields.indexOf("-");
        if (fields.size() < 5 || dash < 0 || dash + 2 >= fields.size())
            continue;
        result.append({unescapeMountField(fields[4]), QString::fromUtf8(fields[dash + 1]),
                       unescapeMountField(fields[dash + 2]), QString::fromUtf8(fields[2])});
    }
    return result;
}

bool isRealFileSystem(const Mount &mount)
{
    static const QSet<QString> types = {
        QStringLiteral("ext2"),  QStringLiteral("ext3"),    QStringLiteral("ext4"),    QStringLiteral("xfs"),
        QStringLiteral("btrfs"), QStringLiteral("zfs"),     QStringLiteral("f2fs"),    QStringLiteral("jfs"),
        QStringLiteral("vfat"),  QStringLiteral("exfat"),   QStringLiteral("msdos"),   QStringLiteral("ntfs"),
        QStringLiteral("ntfs3"), QStringLiteral("fuseblk"), QStringLiteral("hfsplus"), QStringLiteral("iso9660"),
        QStringLiteral("udf"),   QStringLiteral("overlay"), QStringLiteral("nfs"),     QStringLiteral("nfs4"),
        QStringLiteral("cifs"),  QStringLiteral("smb3"),    QStringLiteral("reiserfs")};
    return types.contains(mount.type);
}

QString absoluteClean(const QString &path)
{
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

bool isBelow(const QString &path, const QString &root)
{
    return root == QLatin1String("/") || path == root || path.startsWith(root + u'/');
}

} // namespace

QString volumeOf(const QString &path)
{
    if (path.isEmpty())
        return QString();
    QString existing = absoluteClean(path);
    while (!QFileInfo::exists(existing) && existing != QLatin1String("/"))
        existing = QFileInfo(existing).path();
    QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty())
        canonical = existing;
    QString best = QStringLiteral("/");
    for (const Mount &mount : mounts())
        if (isBelow(canonical, mount.root) && mount.root.size() > best.size())
            best = mount.root;
    return best;
}

QStringList volumes()
{
    QMap<QString, QString> shortestByDevice;
    for (const Mount &mount : mounts()) {
        if (!isRealFileSystem(mount))
            continue;
        QString &root = shortestByDevice[mount.device];
        if (root.isEmpty() || mount.root.size() < root.size())
            root = mount.root;
    }
    QStringList result = shortestByDevice.values();
    result.sort();
    return result;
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

QString executablePath()
{
    QStringList arguments = commandLine();
    if (!arguments.isEmpty() && QFileInfo(arguments.first()).isFile())
        return QFileInfo(arguments.first()).absoluteFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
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

QString errorMessage(uint32_t code)
{
    switch (code) {
    case ERROR_SUCCESS: return QStringLiteral("The operation completed successfully.");
    case ERROR_FILE_NOT_FOUND: return QStringLiteral("The system cannot find the file specified.");
    case ERROR_ACCESS_DENIED: return QStringLiteral("Access is denied.");
    case ERROR_INVALID_HANDLE: return QStringLiteral("The handle is invalid.");
    case ERROR_INVALID_PARAMETER: return QStringLiteral("The parameter is incorrect.");
    case ERROR_MORE_DATA: return QStringLiteral("More data is available.");
    case ERROR_NO_MORE_ITEMS: return QStringLiteral("No more data is available.");
    case ERROR_KEY_DELETED: return QStringLiteral("Illegal operation attempted on a registry key that has been marked for deletion.");
    case ERROR_NOT_ENOUGH_MEMORY: return QStringLiteral("There is not enough memory to complete the operation.");
    case ERROR_DISK_FULL: return QStringLiteral("There is not enough space on the disk.");
    case ERROR_BUSY: return QStringLiteral("The requested resource is in use.");
    case ERROR_BADDB: return QStringLiteral("The registry database is damaged.");
    case ERROR_REGISTRY_IO_FAILED: return QStringLiteral("The registry could not read or write its database file.");
    default: return QString();
    }
}

QString shortPathName(const QString &path)
{
    return path;
}

} // namespace Kernel
