/*
 * Reads a transform's storage into this object and applies its rows to an opened package database.
 * read() resets everything, then fills the target product code, version and validation flags from
 * the summary information, the string pool, the raw streams of the applied tables, whether a Patch
 * stream has content, and the tables named by _Columns rows. fits() compares the target with the
 * installed product. apply() then runs each stored table stream through parseRows(), using the
 * same string pool and reference width that read() kept, and turns every row into a DELETE, UPDATE
 * or INSERT query. read() must succeed before fits() or apply() mean anything.
 */
#include "installer/msitransform.h"

#include <functional>

#include "installer/msiglib.h"
#include "installer/msistorage.h"
#include "installer/msitext.h"

namespace {

// A transform's streams are held in memory while it is applied.
constexpr qint64 kMaxStream = qint64(64) << 20;
// The summary stream is capped at 64 KiB (1 << 16 = 65536 bytes).
constexpr qint64 kMaxSummary = 1 << 16;
// Each applied row is a query: a transform changes no more rows than a package may hold (the
// probe child's time limit bounds the rest).
constexpr qsizetype kMaxRows = 1 << 20;
constexpr char kSummaryStream[] = "\x05SummaryInformation";
// Summary information properties and value types.
constexpr quint32 kRevisionProperty = 9;
constexpr quint32 kCharacterCountProperty = 16;
constexpr quint32 kTypeI4 = 3;
constexpr quint32 kTypeString = 30;
constexpr int kCodepageUtf8 = 65001;

struct Column
{
    QString name;
    enum Kind { String, Int2, Int4, Binary } kind;
    bool key;

    // Strings take the pool's reference width (2 or 3 bytes) and 4-byte integers take 4 bytes.
    // Both Int2 and Binary fall through to 2 bytes, and a Binary column's 2 bytes are consumed
    // like any other.
    qsizetype width(int stringBytes) const { return kind == String ? stringBytes : kind == Int4 ? 4 : 2; }
};

struct Value
{
    // A value stays null unless a non-zero integer or a non-empty string is read for it.
    bool null = true;
    bool isString = false;
    QString text;
    int number = 0;
};

// A row of a table's stream: its mask and a value for each column that it carries (the others
// null and absent).
struct Row
{
    quint16 mask = 0;
    QList<Value> values;
    QList<bool> present;
};

// Assembles the bytes least significant first: 0x34 then 0x12 gives 0x1234. It checks no bounds,
// so every caller tests the remaining size before calling.
quint32 readLittle(const QByteArray &data, qsizetype offset, qsizetype bytes)
{
    quint32 value = 0;
    for (qsizetype i = 0; i < bytes; ++i)
        value |= quint32(quint8(data[offset + i])) << (8 * i);
    return value;
}

// Splits a table's stream into rows; false with *error when a row runs past the end or names more
// columns than the table has.
bool parseRows(const QByteArray &data, const QList<Column> &columns, const QStringList &strings, int stringBytes,
               const QString &table, const std::function<bool(const Row &)> &visit, QString *error)
{
    // An empty stream yields no rows and succeeds. Each pass consumes the 2-byte mask and then the
    // widths of the columns that the row carries.
    for (qsizetype at = 0; at < data.size();) {
        if (data.size() - at < 2) {
            *error = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "The changes of the table %1 end within a row."),
                                   {table});
            return false;
        }
        Row row;
        row.mask = quint16(readLittle(data, at, 2));
        at += 2;
        const bool whole = row.mask & 1;
        // With bit 0 set, the high byte counts the leading columns: mask 0x0301 carries the first
        // three. Otherwise every column is examined, but only some are read.
        const qsizetype carried = whole ? qsizetype(row.mask >> 8) : columns.size();
        // A whole row that carries no column, or more columns than the database's table has,
        // cannot be parsed against these columns.
        if (carried > columns.size() || (whole && carried == 0)) {
            *error =
                MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "A change of the table %1 names %2 columns; it has %3."),
                              {table, QString::number(carried), QString::number(columns.size())});
            return false;
        }
        row.values.resize(columns.size());
        row.present.fill(false, columns.size());
        for (qsizetype i = 0; i < carried; ++i) {
            const Column &column = columns[i];
            // In a partial row, key columns are always read and other columns only when their mask
            // bit is set. A column from index 16 up can have no bit. Mask 0 thus reads the keys
            // alone, and mask 0x0006 reads the keys plus columns 1 and 2.
            if (!whole && !column.key && !(i < 16 && (row.mask >> i) & 1))
                continue;
            const qsizetype width = column.width(stringBytes);
            if (data.size() - at < width) {
                *error = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "The changes of the table %1 end within a row."),
                                       {table});
                return false;
            }
            const quint32 raw = readLittle(data, at, width);
            at += width;
            row.present[i] = true;
            Value &value = row.values[i];
            if (column.kind == Column::String) {
                if (raw >= quint32(strings.size())) {
                    *error = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage",
                                                             "A change of the table %1 names the string %2, which the "
                                                             "transform does not have."),
                                           {table, QString::number(raw)});
                    return false;
                }
                value.isString = true;
                value.text = strings[raw];
                // Reference 0 is the pool's empty first entry, so it and any empty string count as
                // null.
                value.null = value.text.isEmpty();
            } else if (column.kind == Column::Int2 && raw != 0) {
                value.null = false;
                // Raw 0x8005 gives 5 and raw 0x7fff gives -1. A raw 0 leaves the value null.
                value.number = int(raw) - 0x8000;
            } else if (column.kind == Column::Int4 && raw != 0) {
                value.null = false;
                // Flipping the top bit: raw 0x80000007 gives 7 and raw 0x7fffffff gives -1.
                value.number = int(raw ^ 0x80000000u);
            } else if (column.kind == Column::Binary) {
                // Its bytes were still consumed above, so the following columns stay aligned.
                row.present[i] = false; // the stream is not read: no applied table holds one
            }
        }
        // A visitor that refuses a row has set *error itself, and parsing stops there.
        if (!visit(row))
            return false;
    }
    return true;
}

QByteArray quoted(const QString &name)
{
    // Table and column names go into the SQL text in backticks; values always go through
    // parameters.
    return '`' + name.toUtf8() + '`';
}

bool execute(LibmsiDatabase *db, const QByteArray &sql, LibmsiRecord *parameters, QString *error)
{
    GErrorHolder failure;
    // The query is owned by the GRef. A null query and a failed execution share one error path,
    // which quotes the SQL and libmsi's message.
    GRef<LibmsiQuery> query = GRef<LibmsiQuery>::take(libmsi_query_new(db, sql.constData(), failure.out()));
    if (query && libmsi_query_execute(query.get(), parameters, failure.out())) {
        libmsi_query_close(query.get(), nullptr);
        return true;
    }
    *error = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "The change \"%1\" cannot be made: %2"),
                           {QString::fromUtf8(sql), failure.message()});
    return false;
}

// The columns of a table of the database; false with *error when it has none or a column's type is
// not known.
bool tableColumns(LibmsiDatabase *db, const QString &table, QList<Column> *columns, QString *error)
{
    GErrorHolder failure;
    GRef<LibmsiQuery> query =
        GRef<LibmsiQuery>::take(libmsi_query_new(db, "SELECT * FROM " + quoted(table), failure.out()));
    GRef<LibmsiRecord> names, types;
    if (query) {
        names = GRef<LibmsiRecord>::take(libmsi_query_get_column_info(query.get(), LIBMSI_COL_INFO_NAMES, nullptr));
        types = GRef<LibmsiRecord>::take(libmsi_query_get_column_info(query.get(), LIBMSI_COL_INFO_TYPES, nullptr));
    }
    GRef<LibmsiRecord> keys =
        GRef<LibmsiRecord>::take(libmsi_database_get_primary_keys(db, table.toUtf8().constData(), nullptr));
    // Any of the three lookups failing is reported as the table being absent from the package.
    if (!names || !types || !keys) {
        *error = MsiText::make(
            QT_TRANSLATE_NOOP("MsiPackage", "It changes the table %1, which the installed package does not have."),
            {table});
        return false;
    }
    QStringList keyNames;
    for (unsigned i = 1; i <= libmsi_record_get_field_count(keys.get()); ++i)
        keyNames.append(MsiGlib::text(keys.get(), i));
    columns->clear();
    for (unsigned i = 1; i <= libmsi_record_get_field_count(names.get()); ++i) {
        // Types are compared in lower case: "i2" maps to Int2, "i4" to Int4, "v…" to Binary, and
        // "s…" or "l…" stay String. Anything else, an "i8" say, is refused.
        const QString type = MsiGlib::text(types.get(), i).toLower();
        Column column{MsiGlib::text(names.get(), i), Column::String, false};
        column.key = keyNames.contains(column.name);
        if (type.startsWith(u'i') && type.mid(1) == u"2")
            column.kind = Column::Int2;
        else if (type.startsWith(u'i') && type.mid(1) == u"4")
            column.kind = Column::Int4;
        else if (type.startsWith(u'v'))
            column.kind = Column::Binary;
        else if (!type.startsWith(u's') && !type.startsWith(u'l')) {
            *error =
                MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "The column %1 of the table %2 has the unknown type %3."),
                              {column.name, table, type});
            return false;
        }
        columns->append(column);
    }
    return !columns->isEmpty();
}

void setParameter(LibmsiRecord *record, unsigned field, const Value &value)
{
    // A null value leaves the field as libmsi_record_new() made it.
    if (value.null)
        return;
    if (value.isString)
        libmsi_record_set_string(record, field, value.text.toUtf8().constData());
    else
        libmsi_record_set_int(record, field, value.number);
}

// Applies one row: deleted, changed where its key is, or inserted.
bool applyRow(LibmsiDatabase *db, const QString &table, const QList<Column> &columns, const Row &row, QString *error)
{
    // Keys are collected whether or not the row carries them, so the check below can refuse a row
    // that misses one. Non-key columns count only when present.
    QList<qsizetype> keys, changed;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        if (columns[i].key)
            keys.append(i);
        else if (row.present[i])
            changed.append(i);
    }
    if (keys.isEmpty()) {
        *error = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "The table %1 has no primary key."), {table});
        return false;
    }
    QByteArray where;
    for (qsizetype k : keys) {
        if (!row.present[k] || row.values[k].null) {
            *error = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "A change of the table %1 has no key."), {table});
            return false;
        }
        where += (where.isEmpty() ? " WHERE " : " AND ") + quoted(columns[k].name) + " = ?";
    }
    auto parameters = [&](const QList<qsizetype> &fields) {
        GRef<LibmsiRecord> record = GRef<LibmsiRecord>::take(libmsi_record_new(unsigned(fields.size())));
        for (qsizetype i = 0; i < fields.size(); ++i)
            setParameter(record.get(), unsigned(i + 1), row.values[fields[i]]);
        return record;
    };
    const GRef<LibmsiRecord> keyValues = parameters(keys);
    const QByteArray table8 = quoted(table);
    // A mask of 0 is a deletion.
    if (row.mask == 0)
        return execute(db, "DELETE FROM " + table8 + where, keyValues.get(), error);

    bool found = false;
    QString readError;
    // Only the key columns decide whether a row exists. The callback stops at the first match.
    if (!MsiGlib::forEachRow(
            db, ("SELECT " + quoted(columns[keys.first()].name) + " FROM " + table8 + where).constData(),
            keyValues.get(),
            [&](LibmsiRecord *) {
                found = true;
                return false;
            },
            &readError)) {
        *error = readError;
        return false;
    }
    if (found) {
        // A carried row with nothing but its keys changes nothing once the row exists.
        if (changed.isEmpty())
            return true;
        QByteArray set;
        for (qsizetype c : changed)
            set += (set.isEmpty() ? " SET " : ", ") + quoted(columns[c].name) + " = ?";
        // The SET markers come before the WHERE markers in the SQL, so the changed values are
        // bound first and the keys after them.
        const GRef<LibmsiRecord> values = parameters(changed + keys);
        return execute(db, "UPDATE " + table8 + set + where, values.get(), error);
    }
    // Columns that the row does not carry are left out of the INSERT.
    const QList<qsizetype> inserted = keys + changed;
    QByteArray names, markers;
    for (qsizetype c : inserted) {
        names += (names.isEmpty() ? "" : ", ") + quoted(columns[c].name);
        markers += markers.isEmpty() ? "?" : ", ?";
    }
    const GRef<LibmsiRecord> values = parameters(inserted);
    return execute(db, "INSERT INTO " + table8 + " (" + names + ") VALUES (" + markers + ")", values.get(), error);
}

// The version's first fields as numbers; missing ones count as 0.
QList<int> versionFields(const QString &version, int count)
{
    // For "1.2" with count 3 the result is [1, 2, 0]; a part that is not a number also counts as
    // 0.
    const QStringList parts = version.split(u'.');
    QList<int> fields;
    for (int i = 0; i < count; ++i)
        fields.append(i < parts.size() ? parts[i].toInt() : 0);
    return fields;
}

} // namespace

const QStringList &MsiTransform::appliedTables()
{
    // The order here is the order in which read() stores the streams and apply() changes the
    // tables.
    static const QStringList tables = {QStringLiteral("Property"),  QStringLiteral("Directory"),
                                       QStringLiteral("Component"), QStringLiteral("CreateFolder"),
                                       QStringLiteral("File"),      QStringLiteral("Media")};
    return tables;
}

bool MsiTransform::read(GsfInfile *storage, QString *error)
{
    *this = MsiTransform();
    if (!readSummary(storage, error) || !readStrings(storage, error))
        return false;
    for (const QString &table : appliedTables()) {
        QByteArray data;
        bool missing = false;
        // A missing table stream only means the table is unchanged; any other read failure ends
        // the read.
        if (MsiStorage::readStream(storage, MsiStorage::encodedName(table, true), kMaxStream, &data, error, &missing))
            fTables.insert(table, data);
        else if (!missing)
            return false;
    }
    QByteArray data;
    bool missing = false;
    // Files changed by a binary delta (the Patch table) need the installed file to build the new one.
    if (MsiStorage::readStream(storage, MsiStorage::encodedName(QStringLiteral("Patch"), true), kMaxStream, &data,
                               error, &missing))
        fCarriesDeltas = !data.isEmpty();
    else if (!missing)
        return false;
    // Tables that the transform adds or whose columns it changes bring rows in a layout of their own.
    if (!MsiStorage::readStream(storage, MsiStorage::encodedName(QStringLiteral("_Columns"), true), kMaxStream, &data,
                                error, &missing))
        return missing;
    // The _Columns rows are parsed with this fixed layout instead of one read from the database.
    const QList<Column> columns = {{QStringLiteral("Table"), Column::String, true},
                                   {QStringLiteral("Number"), Column::Int2, true},
                                   {QStringLiteral("Name"), Column::String, false},
                                   {QStringLiteral("Type"), Column::Int2, false}};
    return parseRows(
        data, columns, fStrings, fStringBytes, QStringLiteral("_Columns"),
        [&](const Row &row) {
            // Any _Columns row marks its table, each table once. apply() then refuses the table if
            // it is one of the applied ones.
            if (!fNewColumnTables.contains(row.values[0].text))
                fNewColumnTables.append(row.values[0].text);
            return true;
        },
        error);
}

bool MsiTransform::readSummary(GsfInfile *storage, QString *error)
{
    QByteArray data;
    if (!MsiStorage::readStream(storage, kSummaryStream, kMaxSummary, &data, error))
        return false;
    const QString malformed = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "Its summary information is malformed."));
    // Header (28 bytes), then the first section's format id and offset.
    if (data.size() < 48 || readLittle(data, 0, 2) != 0xfffe || readLittle(data, 24, 4) < 1) {
        *error = malformed;
        return false;
    }
    const qint64 section = readLittle(data, 44, 4);
    // The section needs its 8-byte head, the size and then the property count.
    if (section + 8 > data.size()) {
        *error = malformed;
        return false;
    }
    const qint64 count = readLittle(data, section + 4, 4);
    // Each property entry is 8 bytes: an id, then an offset from the section's start. With 100
    // bytes and the section at 48, at most (100 - 48 - 8) / 8 = 5 fit.
    if (count > (data.size() - section - 8) / 8) {
        *error = malformed;
        return false;
    }
    for (qint64 i = 0; i < count; ++i) {
        const quint32 id = readLittle(data, section + 8 + 8 * i, 4);
        const qint64 at = section + qint64(readLittle(data, section + 12 + 8 * i, 4));
        // Properties other than the two read here are skipped, their offsets unchecked.
        if (id != kRevisionProperty && id != kCharacterCountProperty)
            continue;
        if (at + 8 > data.size()) {
            *error = malformed;
            return false;
        }
        const quint32 type = readLittle(data, at, 4);
        if (id == kCharacterCountProperty && type == kTypeI4) {
            // The flags are the high word: a value of 0x00220000 gives 0x22, which is
            // ValidateProduct and ValidateUpdate.
            fValidation = int(readLittle(data, at + 4, 4) >> 16);
        } else if (id == kRevisionProperty && type == kTypeString) {
            const qint64 length = readLittle(data, at + 4, 4);
            // The string's length follows its type and must fit within the stream; the text is cut
            // at its first NUL.
            if (length > data.size() - at - 8) {
                *error = malformed;
                return false;
            }
            QByteArray text = data.mid(at + 8, length);
            text.truncate(text.indexOf('\0') < 0 ? text.size() : text.indexOf('\0'));
            // Only the text before the first ';' is used. Its first 38 characters are taken as the
            // braced product code, upper-cased for comparison, and the rest as the version.
            const QString target = QString::fromLatin1(text).section(u';', 0, 0);
            fTargetCode = target.left(38).toUpper();
            fTargetVersion = target.mid(38);
        }
    }
    // Without a revision string there is nothing to match a product against, so the transform is
    // refused.
    if (fTargetCode.isEmpty()) {
        *error = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "Its summary information names no product."));
        return false;
    }
    return true;
}

bool MsiTransform::readStrings(GsfInfile *storage, QString *error)
{
    QByteArray pool, data;
    if (!MsiStorage::readStream(storage, MsiStorage::encodedName(QStringLiteral("_StringPool"), true), kMaxStream,
                                &pool, error) ||
        !MsiStorage::readStream(storage, MsiStorage::encodedName(QStringLiteral("_StringData"), true), kMaxStream,
                                &data, error))
        return false;
    // A 4-byte header followed by 4-byte entries: any other size is malformed.
    if (pool.size() < 4 || pool.size() % 4) {
        *error = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "Its string pool is malformed."));
        return false;
    }
    const quint32 header = readLittle(pool, 0, 4);
    // The header's top bit selects 3-byte string references. The remaining 31 bits hold the
    // codepage.
    fStringBytes = header & 0x80000000u ? 3 : 2;
    const int codepage = int(header & 0x7fffffff);
    // Entry n of the pool becomes string n, since index 0 is taken by this null entry.
    fStrings = {QString()};
    qint64 offset = 0;
    for (qsizetype entry = 4; entry < pool.size(); entry += 4) {
        // Each entry has a 2-byte length and a 2-byte reference count. The bytes of the strings
        // follow one another in _StringData, tracked by offset.
        qint64 length = readLittle(pool, entry, 2);
        const quint32 references = readLittle(pool, entry + 2, 2);
        // A string of 64 KiB or more: an entry without length holds the high word in its count of
        // references, and the next entry the low word.
        if (length == 0 && references != 0) {
            entry += 4;
            if (entry >= pool.size())
                break;
            // With a high word of 1 and a low word of 0x10, the length is 0x10010 = 65552 bytes. A
            // pool that ends before the low word just ends the strings.
            length = (qint64(references) << 16) | readLittle(pool, entry, 2);
        }
        // A length that runs past _StringData is refused. An entry with length and count both 0
        // adds an empty string, which keeps the numbering.
        if (length > data.size() - offset) {
            *error = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "Its string pool is malformed."));
            return false;
        }
        const QByteArray bytes = data.mid(offset, length);
        // Only the UTF-8 codepage decodes as UTF-8; every other codepage is read as Latin-1.
        fStrings.append(codepage == kCodepageUtf8 ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes));
        offset += length;
    }
    return true;
}

bool MsiTransform::fits(const QString &productCode, const QString &productVersion, QString *why) const
{
    // The product code is always checked, whatever the flags say, and without regard to case.
    if (fTargetCode.compare(productCode, Qt::CaseInsensitive) != 0) {
        *why = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "It is made for the product %1."), {fTargetCode});
        return false;
    }
    // The widest flag wins. Update compares three fields, Minor two, Major one, and none means any
    // version fits.
    const int fields = fValidation & ValidateUpdate  ? 3
                       : fValidation & ValidateMinor ? 2
                       : fValidation & ValidateMajor ? 1
                                                     : 0;
    if (fields == 0)
        return true;
    const QList<int> installed = versionFields(productVersion, fields);
    const QList<int> base = versionFields(fTargetVersion, fields);
    // Equality is the default and stays in force for NewEqual or no relation flag. Otherwise the
    // first relation flag tested decides, in this order. With Minor and NewGreater, installed
    // 1.3.0 against base 1.2.9 compares [1, 3] > [1, 2] and fits.
    bool fit = installed == base;
    if (fValidation & NewLess)
        fit = installed < base;
    else if (fValidation & NewLessOrEqual)
        fit = installed <= base;
    else if (fValidation & NewGreaterOrEqual)
        fit = installed >= base;
    else if (fValidation & NewGreater)
        fit = installed > base;
    if (!fit)
        *why =
            MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "It is made for the version %1 of the product, not for %2."),
                          {fTargetVersion, productVersion});
    return fit;
}

bool MsiTransform::apply(LibmsiDatabase *db, QString *error) const
{
    qsizetype rows = 0;
    // Tables are processed in appliedTables() order, so when a later table is refused, the rows of
    // earlier tables have already been applied to the database.
    for (const QString &table : appliedTables()) {
        if (fNewColumnTables.contains(table)) {
            *error = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "It changes the columns of the table %1."), {table});
            return false;
        }
        auto stream = fTables.constFind(table);
        if (stream == fTables.constEnd())
            continue;
        QList<Column> columns;
        if (!tableColumns(db, table, &columns, error))
            return false;
        if (!parseRows(
                *stream, columns, fStrings, fStringBytes, table,
                [&](const Row &row) {
                    // The count runs across all tables together: the 1048577th row (1 << 20 =
                    // 1048576) ends the application.
                    if (++rows > kMaxRows) {
                        *error = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "It changes more than %1 rows."),
                                               {QString::number(kMaxRows)});
                        return false;
                    }
                    return applyRow(db, table, columns, row, error);
                },
                error))
            return false;
    }
    return true;
}
