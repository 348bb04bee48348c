#include "installer/msiprobe.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>

#include "installer/msicabinet.h"
#include "installer/msiglib.h"
#include "installer/msipackage.h"
#include "installer/msipackagecache.h"
#include "installer/msipatch.h"
#include "installer/msiprobeserver.h"
#include "installer/msitext.h"

namespace MsiProbe {

namespace {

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
        GRef<LibmsiRecord> names =
            GRef<LibmsiRecord>::take(libmsi_query_get_column_info(all.get(), LIBMSI_COL_INFO_NAMES, failure.out()));
        GRef<LibmsiRecord> types =
            GRef<LibmsiRecord>::take(libmsi_query_get_column_info(all.get(), LIBMSI_COL_INFO_TYPES, failure.out()));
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

// Hands back nothing: whether it ran to its end is the answer.
QByteArray readForViews(const QByteArray &path)
{
    GRef<LibmsiDatabase> db =
        GRef<LibmsiDatabase>::take(libmsi_database_new(path.constData(), LIBMSI_DB_FLAGS_READONLY, nullptr, nullptr));
    if (!db)
        return {};
    GRef<LibmsiSummaryInfo> summary = GRef<LibmsiSummaryInfo>::take(libmsi_summary_info_new(db.get(), 0, nullptr));
    if (summary) {
        for (LibmsiProperty property : {LIBMSI_PROPERTY_TEMPLATE, LIBMSI_PROPERTY_UUID, LIBMSI_PROPERTY_LASTAUTHOR})
            MsiGlib::summaryString(summary.get(), property);
    }
    readTables(db.get());
    return {};
}

// The tables and cabinet directories that installing reads, as the reading to hand back.
QByteArray readForInstalling(const QByteArray &path)
{
    PackageReading reading;
    GRef<LibmsiDatabase> db =
        GRef<LibmsiDatabase>::take(libmsi_database_new(path.constData(), LIBMSI_DB_FLAGS_READONLY, nullptr, nullptr));
    if (db) {
        GRef<LibmsiSummaryInfo> summary = GRef<LibmsiSummaryInfo>::take(libmsi_summary_info_new(db.get(), 0, nullptr));
        reading.summaryTemplate = MsiGlib::summaryString(summary.get(), LIBMSI_PROPERTY_TEMPLATE);
        reading.summaryRevision = MsiGlib::summaryString(summary.get(), LIBMSI_PROPERTY_UUID);
        reading.summaryLastAuthor = MsiGlib::summaryString(summary.get(), LIBMSI_PROPERTY_LASTAUTHOR);
        reading.read = reading.package.read(db.get(), &reading.error);
        for (const MsiPackageMedia &media : reading.package.media()) {
            if (media.cabinet.isEmpty())
                continue;
            MsiCabinet cabinet;
            QString error;
            cabinet.open(db.get(), QFileInfo(QFile::decodeName(path)).absolutePath(), media.cabinet, &error);
        }
    } else {
        reading.error = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "It is not an installer package database."));
    }
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << reading.read << MsiText::recall(reading.error) << reading.package << reading.summaryTemplate
        << reading.summaryRevision << reading.summaryLastAuthor;
    return bytes;
}

enum Reader : size_t { kViews, kInstalling, kPatching, kCaching };

// One server for the process, made on first use and never destroyed: probes may run until the
// process ends, and the server ends with it.
MsiProbeServer &server()
{
    static MsiProbeServer *const instance =
        new MsiProbeServer({&readForViews, &readForInstalling, &MsiPatch::readInChild, &MsiPackageCache::copyInChild});
    return *instance;
}

} // namespace

bool readsSafely(const QString &path)
{
    return server().probe(kViews, QFile::encodeName(path), nullptr);
}

bool readForInstall(const QString &path, PackageReading *reading)
{
    QByteArray bytes;
    if (!server().probe(kInstalling, QFile::encodeName(path), &bytes))
        return false;
    QDataStream in(bytes);
    MsiText error;
    in >> reading->read >> error >> reading->package >> reading->summaryTemplate >> reading->summaryRevision >>
        reading->summaryLastAuthor;
    reading->error = error.translated();
    return in.status() == QDataStream::Ok && in.atEnd();
}

bool readPatch(const QByteArray &request, QByteArray *answer)
{
    return server().probe(kPatching, request, answer);
}

bool copyPackage(const QByteArray &request, QByteArray *answer)
{
    return server().probe(kCaching, request, answer);
}

pid_t probeServer()
{
    return server().processId();
}

} // namespace MsiProbe
