/*
 * Writes a patch package for the tests as a libgsf compound file. It holds the streams of a
 * libmsi-made database with the patch's summary properties, a cabinet stream and one sub-storage
 * per transform. For each transform, readTable loads each table of the from and to packages into
 * rows keyed by their primary-key values, and diff compares them. encodeRow turns each insert,
 * change or deletion into bytes, numbering strings through one Pool shared by that transform's
 * tables. The transform's summary information is written by libmsi into a scratch database and
 * copied from there. A failure adds a test failure through fail and makes write return false at
 * once.
 */
#include "msipatchwriter.h"

#include <gsf/gsf-infile.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-output.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QHash>
#include <QMap>
#include <QStringList>

#include "installer/msiglib.h"
#include "installer/msistorage.h"

namespace MsiPatchWriter {

namespace {

// Class ids set on the transform sub-storages and on the patch's root storage.
const guint8 kTransformClass[16] = {0x82, 0x10, 0x0c, 0, 0, 0, 0, 0, 0xc0, 0, 0, 0, 0, 0, 0, 0x46};
const guint8 kPatchClass[16] = {0x86, 0x10, 0x0c, 0, 0, 0, 0, 0, 0xc0, 0, 0, 0, 0, 0, 0, 0x46};

// Adds a non-fatal gtest failure and returns false, so callers can return it directly or end a
// chain with "|| fail(...)".
bool fail(const QString &message)
{
    ADD_FAILURE() << message.toStdString();
    return false;
}

// One cell: integer columns fill number, others fill text; the defaulted equality compares null,
// text and number, which is how diff finds a changed column.
struct Value
{
    // Defaults to null, so a default-built Value counts as absent.
    bool null = true;
    QString text; // strings
    int number = 0;
    bool operator==(const Value &) const = default;
};

// A table's columns in order, which of them belong to the primary key, and its rows.
struct Table
{
    QStringList names;
    QStringList types; // as libmsi gives them: "s72", "I2", "i4", ...
    QList<bool> keys;
    // Being a QMap, rows iterate in key order, so diff emits each table's changes sorted by key.
    QMap<QString, QList<Value>> rows; // by the key's values
};

// Opens or creates a libmsi database; on failure the reference is empty and a test failure names
// the path and libmsi's message.
GRef<LibmsiDatabase> openDatabase(const QString &path, guint flags)
{
    GErrorHolder error;
    GRef<LibmsiDatabase> db = GRef<LibmsiDatabase>::take(
        libmsi_database_new(QFile::encodeName(path).constData(), flags, nullptr, error.out()));
    if (!db)
        fail(QStringLiteral("%1: %2").arg(path, error.message()));
    return db;
}

bool readTable(LibmsiDatabase *db, const QString &name, Table *table)
{
    const QByteArray sql = "SELECT * FROM `" + name.toUtf8() + '`';
    GErrorHolder error;
    GRef<LibmsiQuery> query = GRef<LibmsiQuery>::take(libmsi_query_new(db, sql.constData(), error.out()));
    if (!query)
        return fail(error.message());
    GRef<LibmsiRecord> names =
        GRef<LibmsiRecord>::take(libmsi_query_get_column_info(query.get(), LIBMSI_COL_INFO_NAMES, nullptr));
    GRef<LibmsiRecord> types =
        GRef<LibmsiRecord>::take(libmsi_query_get_column_info(query.get(), LIBMSI_COL_INFO_TYPES, nullptr));
    GRef<LibmsiRecord> keys =
        GRef<LibmsiRecord>::take(libmsi_database_get_primary_keys(db, name.toUtf8().constData(), nullptr));
    QStringList keyNames;
    // keys is empty when libmsi gives no primary-key record, and the loop then reads no field.
    for (unsigned i = 1; keys && i <= libmsi_record_get_field_count(keys.get()); ++i)
        keyNames.append(MsiGlib::text(keys.get(), i));
    const unsigned count = libmsi_record_get_field_count(names.get());
    for (unsigned i = 1; i <= count; ++i) {
        table->names.append(MsiGlib::text(names.get(), i));
        // Lower-cased so nullable and non-null integer types both start with 'i', which the
        // reading below and encodeRow test for.
        table->types.append(MsiGlib::text(types.get(), i).toLower());
        table->keys.append(keyNames.contains(table->names.last()));
    }
    QString readError;
    return MsiGlib::forEachRow(
               db, sql.constData(), nullptr,
               [&](LibmsiRecord *row) {
                   QList<Value> values;
                   QStringList key;
                   for (unsigned i = 1; i <= count; ++i) {
                       Value value;
                       value.null = libmsi_record_is_null(row, i);
                       // Integer columns are read as numbers, every other type as text; a null
                       // cell keeps both defaults.
                       if (!value.null && table->types[i - 1].startsWith(u'i'))
                           value.number = libmsi_record_get_int(row, i);
                       else if (!value.null)
                           value.text = MsiGlib::text(row, i);
                       values.append(value);
                       // Each key column adds its text and number as one part: a string key "Foo"
                       // gives "Foo0", an integer key 3 gives "3"; the parts are then joined with
                       // a separator character.
                       if (table->keys[i - 1])
                           key.append(value.text + QString::number(value.number));
                   }
                   // insert replaces an earlier row with the same key.
                   table->rows.insert(key.join(QChar(0x1f)), values);
                   return true;
               },
               &readError) ||
           fail(readError);
}

// The transform's string pool: each string once, numbered from 1.
class Pool
{
public:
    // Null and empty strings both get id 0; any other string gets the next id on first sight, so
    // "a", "b", "a" give 1, 2, 1.
    quint32 id(const Value &value)
    {
        if (value.null || value.text.isEmpty())
            return 0;
        auto found = fIds.constFind(value.text);
        if (found != fIds.constEnd())
            return *found;
        fStrings.append(value.text);
        return *fIds.insert(value.text, quint32(fStrings.size()));
    }
    // A 4-byte header with the code page, then 4 bytes per string in id order, its Latin-1 byte
    // length and a 1, each as a 2-byte little-endian number.
    QByteArray pool() const
    {
        QByteArray bytes;
        append(bytes, 1252, 2); // code page, 2-byte references
        append(bytes, 0, 2);
        for (const QString &text : fStrings) {
            append(bytes, quint32(text.toLatin1().size()), 2);
            append(bytes, 1, 2);
        }
        return bytes;
    }
    // All strings' Latin-1 bytes back to back, with no separators; the lengths in pool() tell
    // where each ends.
    QByteArray data() const
    {
        QByteArray bytes;
        for (const QString &text : fStrings)
            bytes += text.toLatin1();
        return bytes;
    }
    // Little-endian, low byte first: 0x0301 with width 2 gives 0x01, 0x03; bits beyond the width
    // are dropped.
    static void append(QByteArray &bytes, quint32 value, int width)
    {
        for (int i = 0; i < width; ++i)
            bytes.append(char((value >> (8 * i)) & 0xff));
    }

private:
    QHash<QString, quint32> fIds;
    QStringList fStrings;
};

// One row as the transform stores it: the mask, then each column that it carries.
QByteArray encodeRow(const Table &table, quint16 mask, const QList<Value> &values, Pool &pool)
{
    QByteArray bytes;
    Pool::append(bytes, mask, 2);
    // Bit 0 marks a whole, inserted row whose column count is in the high byte; otherwise bit i
    // marks a changed column i, and mask 0 marks a deletion.
    const bool whole = mask & 1;
    for (qsizetype i = 0; i < table.names.size(); ++i) {
        // A whole row writes its first mask>>8 columns; any other writes the key columns plus
        // those whose bit is set, so a deletion writes only the keys.
        if (whole ? i >= (mask >> 8) : !(table.keys[i] || (mask >> i) & 1))
            continue;
        const Value &value = values[i];
        const QString &type = table.types[i];
        // Two-byte integers are offset by 0x8000 (5 becomes 0x8005), four-byte ones get the top
        // bit flipped (5 becomes 0x80000005); null is 0 in both, and strings become 2-byte pool
        // ids.
        if (type.startsWith(u'i') && type.endsWith(u'2'))
            Pool::append(bytes, value.null ? 0 : quint32(value.number + 0x8000), 2);
        else if (type.startsWith(u'i'))
            Pool::append(bytes, value.null ? 0 : quint32(value.number) ^ 0x80000000u, 4);
        else
            Pool::append(bytes, pool.id(value), 2);
    }
    return bytes;
}

// The changes of every table that both packages have, by table.
bool diff(LibmsiDatabase *from, LibmsiDatabase *to, Pool &pool, QMap<QString, QByteArray> *streams)
{
    QStringList tables;
    QString error;
    // Table names come from the target package only.
    if (!MsiGlib::forEachRow(
            to, "SELECT `Name` FROM `_Tables`", nullptr,
            [&](LibmsiRecord *row) {
                tables.append(MsiGlib::text(row, 1));
                return true;
            },
            &error))
        return fail(error);
    for (const QString &name : tables) {
        Table before, after;
        if (!readTable(from, name, &before) || !readTable(to, name, &after))
            return false;
        // Rows are compared column by column, so both packages need the same column names and
        // types.
        if (before.names != after.names || before.types != after.types)
            return fail(QStringLiteral("The table %1 differs in its columns.").arg(name));
        QByteArray stream;
        for (auto row = after.rows.cbegin(); row != after.rows.cend(); ++row) {
            auto old = before.rows.constFind(row.key());
            if (old == before.rows.cend()) {
                // A row only in the target is an insert: for 3 columns the mask is 1 | 3<<8 =
                // 0x0301.
                stream += encodeRow(after, quint16(1 | (after.names.size() << 8)), *row, pool);
                continue;
            }
            quint16 mask = 0;
            for (qsizetype i = 0; i < after.names.size(); ++i) {
                if (!after.keys[i] && (*old)[i] != (*row)[i]) {
                    // The mask has room for 16 columns, and columns whose type starts with 'v' are
                    // refused as changes.
                    if (i >= 16 || after.types[i].startsWith(u'v'))
                        return fail(QStringLiteral("The column %1 of %2 cannot be changed.").arg(i).arg(name));
                    mask |= quint16(1u << i);
                }
            }
            // Rows whose non-key columns all match write nothing.
            if (mask)
                stream += encodeRow(after, mask, *row, pool);
        }
        // Deletions come after all inserts and changes, encoded from the old row with mask 0, so
        // only its key is written.
        for (auto row = before.rows.cbegin(); row != before.rows.cend(); ++row) {
            if (!after.rows.contains(row.key()))
                stream += encodeRow(before, 0, *row, pool);
        }
        // Unchanged tables get no stream.
        if (!stream.isEmpty())
            streams->insert(name, stream);
    }
    return true;
}

// Makes an empty database at path with these summary properties, as libmsi writes them.
bool makeDatabase(const QString &path, const QList<std::pair<LibmsiProperty, QString>> &strings, int characterCount)
{
    // Removed first so creating starts from no file, since summary.msi is made again for each
    // transform.
    QFile::remove(path);
    GRef<LibmsiDatabase> db = openDatabase(path, LIBMSI_DB_FLAGS_CREATE);
    if (!db)
        return false;
    GErrorHolder error;
    GRef<LibmsiSummaryInfo> summary = GRef<LibmsiSummaryInfo>::take(libmsi_summary_info_new(db.get(), 8, error.out()));
    bool written = bool(summary);
    // The && chain stops at the first failed call, so error keeps that call's message.
    for (const auto &[property, value] : strings)
        written =
            written && libmsi_summary_info_set_string(summary.get(), property, value.toUtf8().constData(), error.out());
    // A count of 0 leaves the property unset, as for the patch's own database.
    if (characterCount)
        written = written &&
                  libmsi_summary_info_set_int(summary.get(), LIBMSI_PROPERTY_RESTRICT, characterCount, error.out());
    written = written && libmsi_summary_info_persist(summary.get(), error.out()) &&
              libmsi_database_commit(db.get(), error.out());
    return written || fail(error.message());
}

bool writeChild(GsfOutfile *parent, const QByteArray &name, const QByteArray &data)
{
    // FALSE asks for a stream, not a sub-storage; closing the child completes it, and a failure at
    // any step names the stream.
    GRef<GsfOutput> child = GRef<GsfOutput>::take(gsf_outfile_new_child(parent, name.constData(), FALSE));
    return (child &&
            gsf_output_write(child.get(), size_t(data.size()), reinterpret_cast<const guint8 *>(data.constData())) &&
            gsf_output_close(child.get())) ||
           fail(QStringLiteral("The stream %1 cannot be written.").arg(QString::fromUtf8(name)));
}

} // namespace

bool write(const Patch &patch, const QString &path, const QString &scratch)
{
    QStringList names;
    // Each transform name gets a ':' prefix and all are joined by ';', so A and B give ":A;:B" for
    // the last-author property.
    for (const Transform &transform : patch.transforms)
        names.append(u':' + transform.name);
    // The patch's own database: its summary information, and the tables libmsi needs to open it.
    const QString root = scratch + QStringLiteral("/root.msi");
    if (!makeDatabase(root,
                      {{LIBMSI_PROPERTY_TEMPLATE, patch.products},
                       {LIBMSI_PROPERTY_UUID, patch.patchCode},
                       {LIBMSI_PROPERTY_LASTAUTHOR, names.join(u';')}},
                      0))
        return false;

    QString error;
    // The patch copies each child of this database, then gets the cabinet and the transforms
    // added.
    GRef<GsfInfile> rootStorage = MsiStorage::open(root, &error);
    GErrorHolder failure;
    GRef<GsfOutput> output =
        GRef<GsfOutput>::take(gsf_output_stdio_new(QFile::encodeName(path).constData(), failure.out()));
    // Both messages are joined, whichever of the two opens failed.
    if (!rootStorage || !output)
        return fail(error + failure.message());
    GRef<GsfOutfile> out = GRef<GsfOutfile>::take(gsf_outfile_msole_new(output.get()));
    gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(out.get()), kPatchClass);
    if (!MsiStorage::copyChildren(rootStorage.get(), out.get(), {}, &error))
        return fail(error);
    if (!writeChild(out.get(), MsiStorage::encodedName(patch.cabinetStream, false), patch.cabinet))
        return false;

    for (const Transform &transform : patch.transforms) {
        GRef<LibmsiDatabase> from = openDatabase(transform.from, LIBMSI_DB_FLAGS_READONLY);
        GRef<LibmsiDatabase> to = openDatabase(transform.to, LIBMSI_DB_FLAGS_READONLY);
        Pool pool;
        // Seeding numbers these strings 1..n in order before diff gives ids to the rows' strings.
        for (const QString &text : transform.poolStrings)
            pool.id(Value{false, text, 0});
        QMap<QString, QByteArray> streams;
        if (!from || !to || !diff(from.get(), to.get(), pool, &streams))
            return false;
        // The summary information of the transform, as a database of libmsi's holds it.
        const QString summaryPath = scratch + QStringLiteral("/summary.msi");
        // The validation flags land in the upper 16 bits of the restriction property (1 becomes
        // 0x10000); the UUID property gets the target code, its version and a trailing ';'.
        if (!makeDatabase(summaryPath,
                          {{LIBMSI_PROPERTY_TEMPLATE, QStringLiteral(";1033")},
                           {LIBMSI_PROPERTY_UUID, transform.targetCode + transform.targetVersion + u';'}},
                          transform.validation << 16))
            return false;
        GRef<GsfInfile> summaryStorage = MsiStorage::open(summaryPath, &error);
        QByteArray summary;
        // Only the summary stream of this scratch database is used, read up to 64 KiB.
        if (!summaryStorage ||
            !MsiStorage::readStream(summaryStorage.get(), "\x05SummaryInformation", 1 << 16, &summary, &error))
            return fail(error);

        GRef<GsfOutput> storage =
            GRef<GsfOutput>::take(gsf_outfile_new_child(out.get(), transform.name.toUtf8().constData(), TRUE));
        GsfOutfile *sub = GSF_OUTFILE(storage.get());
        gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(sub), kTransformClass);
        QMap<QByteArray, QByteArray> children = {
            {"\x05SummaryInformation", summary},
            {MsiStorage::encodedName(QStringLiteral("_StringPool"), true), pool.pool()},
            {MsiStorage::encodedName(QStringLiteral("_StringData"), true), pool.data()},
        };
        // Table streams join the summary and pool streams under their encoded names.
        for (auto stream = streams.cbegin(); stream != streams.cend(); ++stream)
            children.insert(MsiStorage::encodedName(stream.key(), true), *stream);
        // Inserted last, replaced streams overwrite a made stream of the same name, or add a new
        // one.
        children.insert(transform.replaced);
        bool written = true;
        // Writing stops at the first stream that fails.
        for (auto child = children.cbegin(); written && child != children.cend(); ++child)
            written = writeChild(sub, child.key(), *child);
        // Closing the storage completes it inside the patch before the next transform.
        if (!written || !gsf_output_close(storage.get()))
            return fail(QStringLiteral("The transform %1 cannot be written.").arg(transform.name));
    }
    // Closing the root outfile finishes writing the compound file at path.
    return gsf_output_close(GSF_OUTPUT(out.get())) || fail(QStringLiteral("The patch cannot be written."));
}

} // namespace MsiPatchWriter
