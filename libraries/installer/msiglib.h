// Ownership of the GLib objects that the installer service borrows from libmsi and libgcab, and the
// table reading that its modules share. Internal to the service.
#ifndef INSTALLER_MSIGLIB_H
#define INSTALLER_MSIGLIB_H

#include "installer/installerexport.h"

#include <libmsi.h>

#include <QString>
#include <functional>
#include <utility>

// Holds one reference to a GObject and drops it when it goes.
template<typename T> class GRef
{
public:
    GRef() = default;
    explicit GRef(T *object) : fObject(object) {}
    ~GRef() { reset(); }
    GRef(GRef &&other) noexcept : fObject(std::exchange(other.fObject, nullptr)) {}
    GRef &operator=(GRef &&other) noexcept
    {
        if (this != &other) {
            reset();
            fObject = std::exchange(other.fObject, nullptr);
        }
        return *this;
    }
    GRef(const GRef &) = delete;
    GRef &operator=(const GRef &) = delete;

    static GRef take(T *object) { return GRef(object); }
    static GRef share(T *object) { return GRef(object ? static_cast<T *>(g_object_ref(object)) : nullptr); }

    T *get() const { return fObject; }
    explicit operator bool() const { return fObject != nullptr; }
    void reset()
    {
        if (fObject)
            g_object_unref(fObject);
        fObject = nullptr;
    }

private:
    T *fObject = nullptr;
};

// A GError that frees itself; message() is empty when no error was set.
class NOX_INSTALLER_EXPORT GErrorHolder
{
public:
    GErrorHolder() = default;
    ~GErrorHolder() { clear(); }
    GErrorHolder(const GErrorHolder &) = delete;
    GErrorHolder &operator=(const GErrorHolder &) = delete;

    GError **out()
    {
        clear();
        return &fError;
    }
    bool isSet() const { return fError != nullptr; }
    QString message() const { return fError ? QString::fromUtf8(fError->message) : QString(); }
    void clear()
    {
        if (fError)
            g_error_free(fError);
        fError = nullptr;
    }

private:
    GError *fError = nullptr;
};

namespace MsiGlib {

// A field's text ("" for a null field), and its integer (nullValue for a null or non-integer field).
NOX_INSTALLER_EXPORT QString text(LibmsiRecord *record, unsigned field);
NOX_INSTALLER_EXPORT int integer(LibmsiRecord *record, unsigned field, int nullValue);
// A summary information property's text; null without summary or when the property holds no text.
// (libmsi answers a property that is empty or of another type with a pointer that must not be read.)
NOX_INSTALLER_EXPORT QString summaryString(LibmsiSummaryInfo *summary, LibmsiProperty property);

// Runs the query and hands each row to the visitor until it answers false. A query that cannot be
// prepared (a missing table or column) is reported as such through *missing when given, else as an
// error; false with *error for any failure.
NOX_INSTALLER_EXPORT bool forEachRow(LibmsiDatabase *db, const char *sql, LibmsiRecord *parameters,
                                     const std::function<bool(LibmsiRecord *)> &visit, QString *error,
                                     bool *missing = nullptr);

} // namespace MsiGlib

#endif
