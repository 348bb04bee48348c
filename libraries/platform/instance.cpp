#include "platform/instance.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

namespace Instance {

namespace {

// A directory only this user can use: the session's runtime directory, else one below /tmp that
// this user owns (a directory of that name owned by someone else, or a link, is not used).
QString userDirectory()
{
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    struct stat status;
    if (!runtime.isEmpty() && stat(QFile::encodeName(runtime).constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
        status.st_uid == getuid())
        return runtime;
    QString dir = QStringLiteral("/tmp/kavix-%1").arg(getuid());
    QByteArray path = QFile::encodeName(dir);
    mkdir(path.constData(), 0700);
    if (lstat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != getuid() ||
        (status.st_mode & 077) != 0)
        return QString();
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

bool acquire(const QString &name)
{
    QString dir = userDirectory();
    if (dir.isEmpty())
        return true;
    QByteArray path = QFile::encodeName(dir + u'/' + stem(name) + QStringLiteral(".lock"));
    int fd = open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return true;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        bool held = errno == EWOULDBLOCK;
        close(fd);
        return !held;
    }
    // The descriptor stays open, and the lock held, until the process ends.
    return true;
}

QString socketPath(const QString &name)
{
    QString dir = userDirectory();
    return dir.isEmpty() ? QString() : dir + u'/' + stem(name) + QStringLiteral(".sock");
}

} // namespace Instance
