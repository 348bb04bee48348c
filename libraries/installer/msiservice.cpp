/*
 * Implements part of the Windows Installer C API on top of libmsi. Read-only databases, views and
 * fetched records are kept as GObject references in one process-wide table and handed out as
 * handle numbers. Every call looks up its handle under the table's mutex and checks its kind, so a
 * view handle passed as a record answers ERROR_INVALID_HANDLE. A view holds its own reference to
 * its database. The UI settings sit beside the table under the same mutex. Installing, patching,
 * recovery and state queries are passed on to the installer's other parts.
 */
#include "installer/msiservice.h"

#include <QFile>
#include <QtDebug>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "installer/msiglib.h"
#include "installer/msiinstaller.h"
#include "installer/msiinstalllock.h"
#include "installer/msipending.h"
#include "installer/msiprobe.h"
#include "installer/msiproducts.h"

namespace {

QString fromWide(const WCHAR *text)
{
    // A null pointer becomes a null QString, so optional arguments such as the command line may be
    // absent.
    return text ? QString::fromUtf16(text) : QString();
}

// A handle's object: a database, a view (with its database) or a record.
struct HandleEntry
{
    enum Kind { Database, View, Record } kind;
    GRef<GObject> object;
    GRef<GObject> database; // a view's database, kept while the view lives
    // Set by MsiViewExecute. MsiViewFetch refuses to fetch until it is set, and executing again
    // first closes the previous run.
    bool executed = false;  // a view's state
};

class Service
{
public:
    std::mutex mutex;
    std::unordered_map<MSIHANDLE, HandleEntry> handles; // guarded by mutex
    MsiUiSettings ui;                                   // guarded by mutex

    // A new handle number; 0 once every number has been used (numbers are never reused).
    MSIHANDLE add(HandleEntry &&entry)
    {
        // Numbers run upward from 1 and are never reused, so 0 stays free to mean "no handle".
        // Once every number is used, nothing is added and the caller's entry is released with its
        // temporary.
        if (fLast == UINT32_MAX)
            return 0;
        handles.emplace(++fLast, std::move(entry));
        return fLast;
    }

    HandleEntry *find(MSIHANDLE handle, HandleEntry::Kind kind)
    {
        auto found = handles.find(handle);
        return found == handles.end() || found->second.kind != kind ? nullptr : &found->second;
    }

private:
    MSIHANDLE fLast = 0;
};

Service &service()
{
    // A function-local static, constructed once on first use, even when several threads call at
    // the same time.
    static Service instance;
    return instance;
}

// Takes over the reference that libmsi handed out.
GRef<GObject> own(void *object)
{
    // Takes the returned reference over without adding one, so dropping the GRef releases what
    // libmsi handed out.
    return GRef<GObject>::take(static_cast<GObject *>(object));
}

template<typename T> T *as(const GRef<GObject> &object)
{
    // The entry's kind, checked by find(), is what makes this unchecked cast hit the right type.
    return reinterpret_cast<T *>(object.get());
}

} // namespace

UINT MsiOpenDatabaseW(const WCHAR *path, const WCHAR *persist, MSIHANDLE *database)
{
    // The out parameter is cleared first, so every failure leaves it at 0.
    if (database)
        *database = 0;
    // Only the read-only mode is accepted, and it is compared as a pointer.
    if (!path || !database || persist != MSIDBOPEN_READONLY)
        return ERROR_INVALID_PARAMETER;
    const QByteArray file = QFile::encodeName(fromWide(path));
    // libmsi opens the file in this process only after MsiProbe::readsSafely has answered true for
    // the path.
    if (file.isEmpty() || !MsiProbe::readsSafely(fromWide(path)))
        return ERROR_OPEN_FAILED;
    GRef<GObject> db = own(libmsi_database_new(file.constData(), LIBMSI_DB_FLAGS_READONLY, nullptr, nullptr));
    if (!db)
        return ERROR_OPEN_FAILED;
    // The lock is taken only after the file is opened, so a slow open holds no other call back.
    std::lock_guard lock(service().mutex);
    *database = service().add(HandleEntry{HandleEntry::Database, std::move(db), {}});
    return *database ? ERROR_SUCCESS : ERROR_OPEN_FAILED;
}

MSIDBSTATE MsiGetDatabaseState(MSIHANDLE database)
{
    std::lock_guard lock(service().mutex);
    // Databases are opened read-only, so every valid database handle answers MSIDBSTATE_READ.
    return service().find(database, HandleEntry::Database) ? MSIDBSTATE_READ : MSIDBSTATE_ERROR;
}

UINT MsiDatabaseOpenViewW(MSIHANDLE database, const WCHAR *query, MSIHANDLE *view)
{
    if (view)
        *view = 0;
    if (!query || !view)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(service().mutex);
    HandleEntry *db = service().find(database, HandleEntry::Database);
    if (!db)
        return ERROR_INVALID_HANDLE;
    GErrorHolder failure;
    // libmsi's error detail is dropped: any failure to prepare the query answers
    // ERROR_BAD_QUERY_SYNTAX.
    GRef<GObject> opened =
        own(libmsi_query_new(as<LibmsiDatabase>(db->object), fromWide(query).toUtf8().constData(), failure.out()));
    if (!opened)
        return ERROR_BAD_QUERY_SYNTAX;
    // The added reference keeps the database alive while the view lives, even after the database
    // handle is closed.
    GRef<GObject> owner = GRef<GObject>::share(db->object.get());
    *view = service().add(HandleEntry{HandleEntry::View, std::move(opened), std::move(owner)});
    return *view ? ERROR_SUCCESS : ERROR_FUNCTION_FAILED;
}

UINT MsiViewExecute(MSIHANDLE view, MSIHANDLE parameters)
{
    std::lock_guard lock(service().mutex);
    HandleEntry *entry = service().find(view, HandleEntry::View);
    // Parameters of 0 mean no record; any other number must name a record.
    HandleEntry *record = parameters ? service().find(parameters, HandleEntry::Record) : nullptr;
    if (!entry || (parameters && !record))
        return ERROR_INVALID_HANDLE;
    auto *query = as<LibmsiQuery>(entry->object);
    GErrorHolder failure;
    if (entry->executed)
        libmsi_query_close(query, nullptr);
    entry->executed = libmsi_query_execute(query, record ? as<LibmsiRecord>(record->object) : nullptr, failure.out());
    return entry->executed ? ERROR_SUCCESS : ERROR_FUNCTION_FAILED;
}

UINT MsiViewFetch(MSIHANDLE view, MSIHANDLE *record)
{
    if (record)
        *record = 0;
    if (!record)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(service().mutex);
    HandleEntry *entry = service().find(view, HandleEntry::View);
    if (!entry)
        return ERROR_INVALID_HANDLE;
    if (!entry->executed)
        return ERROR_FUNCTION_FAILED;
    GErrorHolder failure;
    GRef<GObject> row = own(libmsi_query_fetch(as<LibmsiQuery>(entry->object), failure.out()));
    if (!row)
        return failure.isSet() ? ERROR_FUNCTION_FAILED : ERROR_NO_MORE_ITEMS;
    *record = service().add(HandleEntry{HandleEntry::Record, std::move(row), {}});
    return *record ? ERROR_SUCCESS : ERROR_FUNCTION_FAILED;
}

UINT MsiRecordGetStringW(MSIHANDLE record, UINT field, WCHAR *buffer, DWORD *chars)
{
    if (!chars)
        return ERROR_INVALID_PARAMETER;
    QString text;
    {
        std::lock_guard lock(service().mutex);
        HandleEntry *entry = service().find(record, HandleEntry::Record);
        if (!entry)
            return ERROR_INVALID_HANDLE;
        auto *row = as<LibmsiRecord>(entry->object);
        // Fields are numbered from 1. Field 0, or one past the count, gives empty text and
        // succeeds.
        if (field >= 1 && field <= libmsi_record_get_field_count(row)) {
            // A stream field reads as none; its data is no text.
            GRef<GInputStream> stream = GRef<GInputStream>::take(
                libmsi_record_is_null(row, field) ? nullptr : libmsi_record_get_stream(row, field));
            if (stream)
                return ERROR_INVALID_DATATYPE;
            text = MsiGlib::text(row, field);
        }
    }
    const DWORD length = DWORD(text.size());
    // The buffer needs room for the text plus its NUL. For "abc", a size of 4 copies 4 units; a
    // size of 3 copies nothing and answers ERROR_MORE_DATA. Either way *chars becomes 3.
    if (buffer && *chars > length)
        std::memcpy(buffer, text.utf16(), (size_t(length) + 1) * sizeof(WCHAR));
    const UINT result = buffer && *chars <= length ? ERROR_MORE_DATA : ERROR_SUCCESS;
    *chars = length;
    return result;
}

UINT MsiCloseHandle(MSIHANDLE handle)
{
    if (handle == 0)
        return ERROR_SUCCESS;
    // The kind here is only a placeholder; the entry that is moved in replaces it.
    HandleEntry entry{HandleEntry::Record, {}, {}};
    {
        std::lock_guard lock(service().mutex);
        auto found = service().handles.find(handle);
        if (found == service().handles.end())
            return ERROR_INVALID_HANDLE;
        entry = std::move(found->second);
        service().handles.erase(found);
    }
    return ERROR_SUCCESS; // the objects go with entry, outside the lock
}

UINT MsiRecoverInterruptedInstallation()
{
    // Nothing to recover: the lock is not taken at all, so that a state query never holds off an
    // installation in another process.
    if (!MsiPending::hasWork())
        return ERROR_SUCCESS;
    MsiInstallLock lock;
    // Recovery runs only under the installer's lock; a lock held elsewhere answers
    // ERROR_INSTALL_ALREADY_RUNNING.
    switch (lock.acquire(MsiInstallLock::Recovery)) {
    case MsiInstallLock::Busy:
        return ERROR_INSTALL_ALREADY_RUNNING;
    case MsiInstallLock::Failed:
        qWarning("The installer's lock cannot be taken: %s", strerror(errno));
        return ERROR_INSTALL_FAILURE;
    case MsiInstallLock::Acquired:
        break;
    }
    QString error;
    QStringList warnings;
    // Warnings are logged whether or not the recovery succeeded.
    const bool recovered = MsiPending::recover(&error, &warnings);
    for (const QString &warning : warnings)
        qWarning("%s", qPrintable(warning));
    if (recovered)
        return ERROR_SUCCESS;
    qWarning("%s", qPrintable(error));
    return ERROR_INSTALL_FAILURE;
}

INSTALLSTATE MsiQueryProductStateW(const WCHAR *productCode)
{
    const QString code = fromWide(productCode);
    if (!MsiProducts::isProductCode(code))
        return INSTALLSTATE_INVALIDARG;
    // A product that an interrupted installation left half written is undone before it is asked
    // about; while another installation runs, that one has done so.
    MsiRecoverInterruptedInstallation();
    MsiProductRecord record;
    // An incomplete record, which read() answers with ERROR_INVALID_PARAMETER, counts as a bad
    // configuration. The recovery's own result does not change the answer.
    switch (MsiProducts::read(code, &record)) {
    case ERROR_SUCCESS:
        return INSTALLSTATE_DEFAULT;
    case ERROR_FILE_NOT_FOUND:
        return INSTALLSTATE_UNKNOWN;
    default:
        return INSTALLSTATE_BADCONFIG;
    }
}

INSTALLUILEVEL MsiSetInternalUI(INSTALLUILEVEL level, void **)
{
    std::lock_guard lock(service().mutex);
    // A level outside the known range changes nothing and answers INSTALLUILEVEL_NOCHANGE;
    // NOCHANGE itself only reports the current level.
    if (level < INSTALLUILEVEL_NOCHANGE || level > INSTALLUILEVEL_FULL)
        return INSTALLUILEVEL_NOCHANGE;
    INSTALLUILEVEL previous = service().ui.level;
    if (level != INSTALLUILEVEL_NOCHANGE)
        service().ui.level = level;
    return previous;
}

INSTALLUI_HANDLERW MsiSetExternalUIW(INSTALLUI_HANDLERW handler, DWORD filter, void *context)
{
    std::lock_guard lock(service().mutex);
    INSTALLUI_HANDLERW previous = service().ui.handler;
    service().ui.handler = handler;
    // Removing the handler also clears its filter and context.
    service().ui.filter = handler ? filter : 0;
    service().ui.context = handler ? context : nullptr;
    return previous;
}

static MsiUiSettings currentUi()
{
    // A copy taken under the lock, so a running installation keeps the settings it started with
    // while other threads change them.
    std::lock_guard lock(service().mutex);
    return service().ui;
}

// A call that is refused before it starts says why all the same.
static UINT invalidParameter(const QString &reason)
{
    MsiMessenger(currentUi()).error(reason);
    return ERROR_INVALID_PARAMETER;
}

UINT MsiInstallProductW(const WCHAR *packagePath, const WCHAR *commandLine)
{
    if (!packagePath)
        return invalidParameter(QStringLiteral("No installation package was given."));
    return MsiInstaller::installProduct(currentUi(), fromWide(packagePath), fromWide(commandLine));
}

UINT MsiApplyPatchW(const WCHAR *patchPackage, const WCHAR *installPackage, INSTALLTYPE type, const WCHAR *commandLine)
{
    // A patch is accepted only with a patch package, no install package and the default type.
    if (!patchPackage || installPackage || type != INSTALLTYPE_DEFAULT)
        return invalidParameter(QStringLiteral("A patch is applied from a patch package alone, with the default "
                                               "installation type."));
    return MsiInstaller::applyPatch(currentUi(), fromWide(patchPackage), fromWide(commandLine));
}
