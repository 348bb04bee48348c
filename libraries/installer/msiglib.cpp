/*
 * Reads text and integers from libmsi records and summary properties, and runs a query row by row.
 * It turns libmsi's null markers into caller-chosen values and its GErrors into translated
 * messages.
 */
#include "installer/msiglib.h"

#include "installer/msitext.h"

namespace MsiGlib {

QString text(LibmsiRecord *record, unsigned field)
{
    // A null field gives a null QString without reading the field's string.
    if (libmsi_record_is_null(record, field))
        return QString();
    // The string is owned by the caller and is freed once it has been copied into the QString.
    gchar *value = libmsi_record_get_string(record, field);
    QString result = QString::fromUtf8(value);
    g_free(value);
    return result;
}

int integer(LibmsiRecord *record, unsigned field, int nullValue)
{
    if (libmsi_record_is_null(record, field))
        return nullValue;
    int value = libmsi_record_get_int(record, field);
    // Both null markers, the null flag and LIBMSI_NULL_INT, give nullValue.
    return value == int(LIBMSI_NULL_INT) ? nullValue : value;
}

QString summaryString(LibmsiSummaryInfo *summary, LibmsiProperty property)
{
    // The property's type is checked before the string is read.
    if (!summary || libmsi_summary_info_get_property_type(summary, property, nullptr) != LIBMSI_PROPERTY_TYPE_STRING)
        return QString();
    const gchar *text = libmsi_summary_info_get_string(summary, property, nullptr);
    return text ? QString::fromUtf8(text) : QString();
}

bool forEachRow(LibmsiDatabase *db, const char *sql, LibmsiRecord *parameters,
                const std::function<bool(LibmsiRecord *)> &visit, QString *error, bool *missing)
{
    GErrorHolder failure;
    GRef<LibmsiQuery> query = GRef<LibmsiQuery>::take(libmsi_query_new(db, sql, failure.out()));
    // *missing is set only by preparation. Later failures of execute or fetch still return false
    // with *error.
    if (missing)
        *missing = !query;
    if (!query) {
        if (missing)
            return true;
        *error = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "The query \"%1\" failed: %2"),
                               {QString::fromUtf8(sql), failure.message()});
        return false;
    }
    if (!libmsi_query_execute(query.get(), parameters, failure.out())) {
        *error = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "The query \"%1\" failed: %2"),
                               {QString::fromUtf8(sql), failure.message()});
        return false;
    }
    for (;;) {
        // Each fetch clears the earlier error through out(). After the loop, failure therefore
        // reflects only the last fetch: a visitor that stops early leaves it unset, so the result
        // is true.
        GRef<LibmsiRecord> row = GRef<LibmsiRecord>::take(libmsi_query_fetch(query.get(), failure.out()));
        // The end of the rows gives none without an error.
        if (!row || !visit(row.get()))
            break;
    }
    if (failure.isSet()) {
        *error = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "Reading \"%1\" failed: %2"),
                               {QString::fromUtf8(sql), failure.message()});
        return false;
    }
    return true;
}

} // namespace MsiGlib
