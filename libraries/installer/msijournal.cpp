#include "installer/msijournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <cerrno>
#include <cstring>

namespace {

// Messages for the user, translated in the context "MsiJournal".
struct Text
{
    Q_DECLARE_TR_FUNCTIONS(MsiJournal)
};

// The first line of every journal: a file of another kind or version is not read.
constexpr char kHeader[] = "kavix-journal 1\n";

QString systemError()
{
    return QString::fromLocal8Bit(strerror(errno));
}

bool writeAll(int file, const QByteArray &data)
{
    for (qsizetype done = 0; done < data.size();) {
        const ssize_t n = write(file, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

MsiJournal::~MsiJournal()
{
    if (fFile >= 0)
        close(fFile);
}

bool MsiJournal::create(int folder, const QByteArray &name, QString *error)
{
    fFile = openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fFile < 0 || !writeAll(fFile, kHeader) || fdatasync(fFile) != 0 || fsync(folder) != 0) {
        *error =
            Text::tr("Could not write the installation journal %1: %2.").arg(QFile::decodeName(name), systemError());
        return false;
    }
    return true;
}

void MsiJournal::append(const Record &record)
{
    // After a failed write nothing counts any more (sync() fails): the records are not kept.
    if (fWriteError != 0)
        return;
    for (qsizetype i = 0; i < record.size(); ++i) {
        if (i)
            fPending += ' ';
        // An empty field is written as "%" alone, which no encoder makes, so that fields keep their
        // places.
        fPending += record[i].isEmpty() ? QByteArray("%") : record[i].toPercentEncoding();
    }
    fPending += '\n';
    // Written on while records gather, so that many of them need no buffer of their size; they
    // count only once sync() has flushed them.
    if (fPending.size() >= kWriteThroughBytes && fWriteError == 0) {
        // Emptied, the buffer keeps its size: it is not grown anew after each write.
        if (writeAll(fFile, fPending))
            fPending.truncate(0);
        else
            fWriteError = fFile < 0 ? EBADF : errno;
    }
}

bool MsiJournal::sync(QString *error)
{
    if (fWriteError != 0)
        errno = fWriteError;
    if (fWriteError != 0 || fFile < 0 || !writeAll(fFile, fPending) || fdatasync(fFile) != 0) {
        *error = Text::tr("Could not write the installation journal: %1.").arg(systemError());
        return false;
    }
    fPending.truncate(0);
    return true;
}

bool MsiJournal::read(int folder, const QByteArray &name, QList<Record> *records, QString *error, bool *missing)
{
    records->clear();
    *missing = false;
    const int file = openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) {
        *missing = errno == ENOENT;
        if (!*missing)
            *error =
                Text::tr("The installation journal %1 cannot be read: %2.").arg(QFile::decodeName(name), systemError());
        return *missing;
    }
    struct stat status;
    QByteArray data;
    bool readable = fstat(file, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
                    status.st_size <= kMaxBytes;
    if (readable) {
        data.resize(qsizetype(status.st_size));
        qsizetype done = 0;
        for (ssize_t n;
             done < data.size() && (n = ::read(file, data.data() + done, size_t(data.size() - done))) != 0;) {
            if (n < 0 && errno != EINTR) {
                readable = false;
                break;
            }
            done += qMax<ssize_t>(n, 0);
        }
        data.truncate(done);
    }
    close(file);
    if (!readable) {
        *error = Text::tr("The installation journal %1 is not one of this user's files.").arg(QFile::decodeName(name));
        return false;
    }
    if (!data.startsWith(kHeader))
        return true; // cut short before its header was flushed: nothing was changed yet
    for (qsizetype start = qsizetype(strlen(kHeader)); start < data.size();) {
        const qsizetype end = data.indexOf('\n', start);
        if (end < 0)
            break; // the unfinished last line
        Record record;
        for (const QByteArray &field : data.mid(start, end - start).split(' ')) {
            if (field.isEmpty()) {
                record.clear();
                break;
            }
            record.append(field == "%" ? QByteArray() : QByteArray::fromPercentEncoding(field));
        }
        if (record.isEmpty())
            break;
        records->append(record);
        start = end + 1;
    }
    return true;
}

bool MsiJournal::remove(int folder, const QByteArray &name)
{
    return (unlinkat(folder, name.constData(), 0) == 0 || errno == ENOENT) && fsync(folder) == 0;
}
