#include "installer/msiprobe.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <functional>

#include "installer/msicabinet.h"
#include "installer/msiglib.h"
#include "installer/msipackage.h"

namespace MsiProbe {

namespace {

// A child that has not finished reading by then, or that needs more memory than this beyond what
// it inherited, is taken for a damaged package.
constexpr unsigned kProbeSeconds = 300;
constexpr rlim_t kProbeMemory = rlim_t(1) << 30;

// This process's data size (heap and private mappings, as the data limit counts them) in bytes, 0
// when it cannot be told. Made of system calls alone: it runs in a child of a threaded process.
rlim_t dataSize()
{
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[8192];
    ssize_t length = 0;
    for (ssize_t n; length < ssize_t(sizeof text) - 1 && (n = read(fd, text + length, sizeof text - 1 - length)) > 0;)
        length += n;
    close(fd);
    text[length] = 0;
    const char *field = strstr(text, "\nVmData:");
    if (!field)
        return 0;
    rlim_t kib = 0;
    for (field += 8; *field == ' ' || *field == '\t'; ++field)
        ;
    for (; *field >= '0' && *field <= '9'; ++field)
        kib = kib * 10 + rlim_t(*field - '0');
    return kib * 1024;
}

QByteArray quoted(const QString &name)
{
    return '`' + name.toUtf8() + '`';
}

// Every column of every table, named one by one as callers name them.
void readTables(LibmsiDatabase *db)
{
    QStringList tables;
    QString error;
    MsiGlib::forEachRow(
        db, "SELECT `Name` FROM `_Tables`", nullptr,
        [&](LibmsiRecord *row) {
            tables.append(MsiGlib::text(row, 1));
            return true;
        },
        &error);
    for (const QString &table : tables) {
        if (table.contains(u'`'))
            continue;
        GErrorHolder failure;
        GRef<LibmsiQuery> all = GRef<LibmsiQuery>::take(
            libmsi_query_new(db, ("SELECT * FROM " + quoted(table)).constData(), failure.out()));
        if (!all)
            continue;
        GRef<LibmsiRecord> names = GRef<LibmsiRecord>::take(
            libmsi_query_get_column_info(all.get(), LIBMSI_COL_INFO_NAMES, failure.out()));
        GRef<LibmsiRecord> types = GRef<LibmsiRecord>::take(
            libmsi_query_get_column_info(all.get(), LIBMSI_COL_INFO_TYPES, failure.out()));
        if (!names || !types)
            continue;
        QByteArray sql = "SELECT ";
        const unsigned columns = libmsi_record_get_field_count(names.get());
        for (unsigned i = 1; i <= columns; ++i)
            sql += (i > 1 ? ", " : "") + quoted(MsiGlib::text(names.get(), i));
        sql += " FROM " + quoted(table);
        MsiGlib::forEachRow(
            db, sql.constData(), nullptr,
            [&](LibmsiRecord *row) {
                for (unsigned i = 1; i <= columns; ++i) {
                    // Binary columns ("v") hold streams, which are read where they are used.
                    if (!MsiGlib::text(types.get(), i).startsWith(u'v'))
                        MsiGlib::text(row, i);
                }
                return true;
            },
            &error);
    }
}

void readForViews(const QByteArray &path)
{
    GRef<LibmsiDatabase> db = GRef<LibmsiDatabase>::take(
        libmsi_database_new(path.constData(), LIBMSI_DB_FLAGS_READONLY, nullptr, nullptr));
    if (!db)
        return;
    GRef<LibmsiSummaryInfo> summary = GRef<LibmsiSummaryInfo>::take(libmsi_summary_info_new(db.get(), 0, nullptr));
    if (summary) {
        for (LibmsiProperty property : {LIBMSI_PROPERTY_TEMPLATE, LIBMSI_PROPERTY_UUID})
            libmsi_summary_info_get_string(summary.get(), property, nullptr);
    }
    readTables(db.get());
}

// The tables and cabinet directories that installing reads, as the reading to hand back.
QByteArray readForInstalling(const QByteArray &path)
{
    PackageReading reading;
    GRef<LibmsiDatabase> db = GRef<LibmsiDatabase>::take(
        libmsi_database_new(path.constData(), LIBMSI_DB_FLAGS_READONLY, nullptr, nullptr));
    if (db) {
        GRef<LibmsiSummaryInfo> summary = GRef<LibmsiSummaryInfo>::take(libmsi_summary_info_new(db.get(), 0, nullptr));
        auto text = [&](LibmsiProperty property) {
            return QString::fromUtf8(summary ? libmsi_summary_info_get_string(summary.get(), property, nullptr) : nullptr);
        };
        reading.summaryTemplate = text(LIBMSI_PROPERTY_TEMPLATE);
        reading.summaryRevision = text(LIBMSI_PROPERTY_UUID);
        reading.read = reading.package.read(db.get(), &reading.error);
        for (const MsiPackageMedia &media : reading.package.media()) {
            if (media.cabinet.isEmpty())
                continue;
            MsiCabinet cabinet;
            QString error;
            cabinet.open(db.get(), QFileInfo(QFile::decodeName(path)).absolutePath(), media.cabinet, &error);
        }
    } else {
        reading.error = QStringLiteral("It is not an installer package database.");
    }
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << reading.read << reading.error << reading.package << reading.summaryTemplate << reading.summaryRevision;
    return bytes;
}

bool writeAll(int fd, const QByteArray &data)
{
    for (qsizetype done = 0; done < data.size();) {
        const ssize_t n = write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

bool readExactly(int fd, char *data, qsizetype size)
{
    for (qsizetype done = 0; done < size;) {
        const ssize_t n = ::read(fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Runs the reading in a child under the limits, collecting what it writes to *output (when
// given); true when the child ran to its end.
bool runChild(const std::function<QByteArray()> &read, QByteArray *output)
{
    int channel[2] = {-1, -1};
    if (output && pipe2(channel, O_CLOEXEC) != 0)
        return false;
    std::unique_lock extractions = MsiCabinet::lockOutExtractions();
    const pid_t child = fork();
    if (child == 0) {
        // A crash here is the answer, not a fault to keep: no core file, and none of the caller's
        // handlers or blocked signals in the way of the default ends.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        sigset_t ends;
        sigemptyset(&ends);
        for (int end : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGALRM, SIGPIPE}) {
            signal(end, SIG_DFL);
            sigaddset(&ends, end);
        }
        sigprocmask(SIG_UNBLOCK, &ends, nullptr);
        if (const rlim_t inherited = dataSize()) {
            const rlimit data{inherited + kProbeMemory, inherited + kProbeMemory};
            setrlimit(RLIMIT_DATA, &data);
        }
        alarm(kProbeSeconds);
        if (output)
            close(channel[0]);
        // The length first, so that the caller holds the reading once, in a buffer of its size.
        const QByteArray result = read();
        const qint64 length = result.size();
        const bool sent = !output
                          || (writeAll(channel[1], QByteArray::fromRawData(reinterpret_cast<const char *>(&length), sizeof length))
                              && writeAll(channel[1], result));
        _exit(sent ? 0 : 1);
    }
    extractions.unlock();
    if (output) {
        close(channel[1]);
        qint64 length = -1;
        if (child > 0 && readExactly(channel[0], reinterpret_cast<char *>(&length), sizeof length) && length >= 0
            && length <= qint64(kProbeMemory)) {
            output->resize(qsizetype(length));
            if (!readExactly(channel[0], output->data(), output->size()))
                output->clear();
        }
        close(channel[0]);
    }
    if (child < 0)
        return false;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

bool readsSafely(const QString &path)
{
    const QByteArray file = QFile::encodeName(path);
    return runChild(
        [&] {
            readForViews(file);
            return QByteArray();
        },
        nullptr);
}

bool readForInstall(const QString &path, PackageReading *reading)
{
    const QByteArray file = QFile::encodeName(path);
    QByteArray bytes;
    if (!runChild([&] { return readForInstalling(file); }, &bytes))
        return false;
    QDataStream in(bytes);
    in >> reading->read >> reading->error >> reading->package >> reading->summaryTemplate >> reading->summaryRevision;
    return in.status() == QDataStream::Ok && in.atEnd();
}

} // namespace MsiProbe
