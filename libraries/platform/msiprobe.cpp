/*
 * Decides in a forked child whether libmsi can read a package without crashing. The child reads
 * the summary information, then either every table's non-binary columns (Query) or the package and
 * each media's cabinet (Install), and exits with status 0. The parent waits and answers true only
 * for that clean exit. Read errors stay silent in the child, because only a crash, a kill by the
 * alarm or another exit status makes the answer false.
 */
#include "platform/msiprobe.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "platform/msicabinet.h"
#include "platform/msiglib.h"
#include "platform/msipackage.h"

namespace MsiProbe {

namespace {

// A child that has not finished reading by then is taken for a damaged package.
constexpr unsigned kProbeSeconds = 300;

// Wraps a name in backquotes for SQL. A name that itself holds a backquote cannot be quoted this
// way, so readTables skips such tables.
QByteArray quoted(const QString &name)
{
    return '`' + name.toUtf8() + '`';
}

// Every column of every table, named one by one as callers name them.
void readTables(LibmsiDatabase *db)
{
    QStringList tables;
    QString error;
    // A failed query leaves the list empty, and then no table is read.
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
        // This query is only prepared, never stepped: it gives the tables' column names and types.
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
        // Builds a statement such as "SELECT `File`, `Size` FROM `File`". Record fields are
        // numbered from 1.
        QByteArray sql = "SELECT ";
        const unsigned columns = libmsi_record_get_field_count(names.get());
        for (unsigned i = 1; i <= columns; ++i)
            sql += (i > 1 ? ", " : "") + quoted(MsiGlib::text(names.get(), i));
        sql += " FROM " + quoted(table);
        MsiGlib::forEachRow(
            db, sql.constData(), nullptr,
            [&](LibmsiRecord *row) {
                // Each field is read as text and the result is dropped. Only whether reading it
                // crashes matters.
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

// A package that cannot be opened returns quietly: the caller meets that error again when it opens
// the package itself.
void readPackage(const QByteArray &path, Use use)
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
    if (use == Use::Query) {
        readTables(db.get());
        return;
    }
    // Install reads what installing reads. Each media with a cabinet name has its cabinet opened,
    // looked up relative to the package's own absolute directory.
    MsiPackage package;
    QString error;
    package.read(db.get(), &error);
    for (const MsiPackageMedia &media : package.media()) {
        if (media.cabinet.isEmpty())
            continue;
        MsiCabinet cabinet;
        cabinet.open(db.get(), QFileInfo(QFile::decodeName(path)).absolutePath(), media.cabinet, &error);
    }
}

} // namespace

bool readsSafely(const QString &path, Use use)
{
    const QByteArray file = QFile::encodeName(path);
    // Held across fork so that no cabinet extraction in another thread runs at that moment. The
    // parent releases it right after fork returns.
    std::unique_lock extractions = MsiCabinet::lockOutExtractions();
    const pid_t child = fork();
    // When fork fails, the package counts as unsafe.
    if (child < 0)
        return false;
    if (child == 0) {
        // A crash here is the answer, not a fault to keep: no core file, and none of the caller's
        // handlers or blocked signals in the way of the default ends.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        sigset_t ends;
        sigemptyset(&ends);
        // With SIGALRM back at its default action, the alarm set below ends a child still reading
        // after 300 seconds. WIFEXITED is then false.
        for (int end : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGALRM}) {
            signal(end, SIG_DFL);
            sigaddset(&ends, end);
        }
        sigprocmask(SIG_UNBLOCK, &ends, nullptr);
        alarm(kProbeSeconds);
        readPackage(file, use);
        // _exit skips the atexit handlers and static destructors inherited from the caller.
        _exit(0);
    }
    extractions.unlock();
    int status = 0;
    // Waiting is retried after EINTR. Any other wait error answers false.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace MsiProbe
