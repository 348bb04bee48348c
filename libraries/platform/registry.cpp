#include "platform/registry.h"

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QThread>
#include <QtDebug>
#include <QtEndian>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

namespace {

// Keys are rows below their parent; the predefined roots are rows 1 to 7, without a parent.
constexpr qint64 kNoKey = -1;

// The layout of the database, kept in its user version. Version 0 kept names as text, which loses
// unpaired surrogates, and let a deleted key's row id go to the next key created.
constexpr int kSchemaVersion = 1;

qint64 rootRow(HKEY key)
{
    uintptr_t value = reinterpret_cast<uintptr_t>(key);
    if (value < 0x80000000u || value > 0x80000006u || value == 0x80000004u)
        return kNoKey;
    return qint64(value - 0x80000000u) + 1;
}

const char *rootName(qint64 row)
{
    static const char *const names[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",     "HKEY_LOCAL_MACHINE",
                                        "HKEY_USERS",        "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG",
                                        "HKEY_DYN_DATA"};
    return names[row - 1];
}

bool isUnpairedSurrogate(const QString &text, qsizetype at)
{
    QChar c = text.at(at);
    if (c.isHighSurrogate())
        return at + 1 >= text.size() || !text.at(at + 1).isLowSurrogate();
    if (c.isLowSurrogate())
        return at == 0 || !text.at(at - 1).isHighSurrogate();
    return false;
}

// The form in which names compare. QString's case folding turns an unpaired surrogate into U+FFFD,
// which would make names that differ there one name: fold the text between them and keep them.
QString fold(const QString &name)
{
    QString folded;
    folded.reserve(name.size());
    qsizetype start = 0;
    for (qsizetype at = 0; at <= name.size(); ++at) {
        if (at < name.size() && !isUnpairedSurrogate(name, at))
            continue;
        folded += name.mid(start, at - start).toCaseFolded();
        if (at < name.size())
            folded += name.at(at);
        start = at + 1;
    }
    return folded;
}

QString fromTerminated(const WCHAR *text)
{
    return text ? Registry::fromWide(text, qsizetype(std::char_traits<char16_t>::length(text))) : QString();
}

// Names are stored as their UTF-16 code units, big-endian so that the bytes sort as the code units
// do: every name comes back exactly as written, unpaired surrogates included.
QByteArray encodeName(const QString &name)
{
    QByteArray bytes(name.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < name.size(); ++i)
        qToBigEndian<quint16>(name.at(i).unicode(), bytes.data() + 2 * i);
    return bytes;
}

// How long one access waits for a store that another process holds, in steps of kBusyStepMs. Once
// an access has given up, the store is taken to stay busy: later accesses wait only briefly, so
// that a held store is reported within seconds rather than waited on for minutes.
constexpr int kBusyStepMs = 20;
constexpr int kBusyWaitMs = 3000;
constexpr int kBusyWaitWhileHeldMs = 100;
std::atomic<int> gBusyWaitMs{kBusyWaitMs};

// SQLite's busy handler: true (wait and try again) while the access is within its wait.
int waitWhileBusy(void *, int tries)
{
    if (tries * kBusyStepMs >= gBusyWaitMs.load())
        return 0;
    QThread::msleep(kBusyStepMs);
    return 1;
}

// An access that found the store busy to its end: reported once, and later accesses wait less.
void noteStaysBusy()
{
    if (gBusyWaitMs.exchange(kBusyWaitWhileHeldMs) != kBusyWaitWhileHeldMs)
        qWarning("registry: %s stays busy: another process holds it",
                 qPrintable(QFileInfo(Registry::databasePath()).absoluteFilePath()));
}

// A registry error code for a failed SQLite call.
LONG storageError(int code)
{
    if ((code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED)
        noteStaysBusy();
    switch (code & 0xFF) {
    case SQLITE_NOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_FULL:
        return ERROR_DISK_FULL;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return ERROR_BUSY;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
        return ERROR_REGISTRY_IO_FAILED;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return ERROR_ACCESS_DENIED;
    case SQLITE_TOOBIG:
        return ERROR_INVALID_PARAMETER;
    default:
        return ERROR_BADDB; // damaged pages or rows, a schema that is not ours
    }
}

// A registry error code for a failed system call on the database's file or directory.
LONG fileError(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_REGISTRY_IO_FAILED;
    }
}

class Statement
{
public:
    Statement(sqlite3 *db, const char *sql) : fResult(sqlite3_prepare_v2(db, sql, -1, &fStatement, nullptr)) {}
    ~Statement() { sqlite3_finalize(fStatement); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // A binding that fails is kept and given by step().
    Statement &bind(int index, qint64 value) { return keep(sqlite3_bind_int64(fStatement, index, value)); }
    Statement &bindName(int index, const QString &name)
    {
        QByteArray bytes = encodeName(name);
        return keep(
            sqlite3_bind_blob64(fStatement, index, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT));
    }
    Statement &bind(int index, const BYTE *data, DWORD size)
    {
        return keep(sqlite3_bind_blob64(fStatement, index, size ? data : reinterpret_cast<const BYTE *>(""), size,
                                        SQLITE_TRANSIENT));
    }
    // SQLITE_ROW, SQLITE_DONE, or the error of this step, of a binding or of preparing the statement.
    int step()
    {
        if (fResult == SQLITE_OK || fResult == SQLITE_ROW)
            fResult = sqlite3_step(fStatement);
        return fResult;
    }
    qint64 integer(int column) { return sqlite3_column_int64(fStatement, column); }
    QByteArray blob(int column)
    {
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(fStatement, column)),
                          sqlite3_column_bytes(fStatement, column));
    }
    // A name as stored; false when the column holds no whole number of code units.
    bool name(int column, QString *name)
    {
        const char *bytes = static_cast<const char *>(sqlite3_column_blob(fStatement, column));
        int size = sqlite3_column_bytes(fStatement, column);
        if (sqlite3_column_type(fStatement, column) != SQLITE_BLOB || size % 2 != 0)
            return false;
        name->resize(size / 2);
        for (int i = 0; i < size / 2; ++i)
            (*name)[i] = QChar(qFromBigEndian<quint16>(bytes + 2 * i));
        return true;
    }

private:
    Statement &keep(int result)
    {
        if (fResult == SQLITE_OK)
            fResult = result;
        return *this;
    }

    sqlite3_stmt *fStatement = nullptr;
    int fResult;
};

// Runs a statement that another process may hold off: SQLite reports "busy" at once, rather than
// wait, when two processes switch the journal or create the tables together.
int retryWhileBusy(const std::function<int()> &run)
{
    QElapsedTimer waited;
    waited.start();
    int result = run();
    while ((result == SQLITE_BUSY || result == SQLITE_LOCKED) && waited.elapsed() < gBusyWaitMs.load()) {
        QThread::msleep(kBusyStepMs);
        result = run();
    }
    return result;
}

// Creates the missing directories of an absolute path, each for its owner alone.
int makePrivateDirectories(const QString &path)
{
    QFileInfo info(path);
    if (info.isDir() || info.isRoot())
        return 0;
    if (int error = makePrivateDirectories(info.path()))
        return error;
    return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0 || errno == EEXIST ? 0 : errno;
}

// Takes the group's and others' permissions from an existing file of the user's own (a database
// that an earlier build created readable by others); a missing file is left alone.
void makeFilePrivate(const QString &path)
{
    int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat status;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
        (status.st_mode & 077) != 0)
        ::fchmod(fd, status.st_mode & 0700);
    ::close(fd);
}

// Creates the database file for its owner alone, so that SQLite (which gives its write-ahead log
// the database's permissions) never creates it readable by others. An existing file is kept, with
// its permissions and those of its log files narrowed to its owner.
int makePrivateFile(const QString &path)
{
    int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno != EEXIST)
            return errno;
        for (const char *suffix : {"", "-wal", "-shm"})
            makeFilePrivate(path + QLatin1String(suffix));
        return 0;
    }
    ::close(fd);
    return 0;
}

const char kCreateTables[] =
    // A key's row id is never given again (AUTOINCREMENT), so that a handle to a deleted key can
    // never reach a newer one; a key cannot exist without its parent, nor a value without its key.
    "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER REFERENCES keys(id),"
    " name BLOB NOT NULL, folded BLOB NOT NULL, UNIQUE(parent, folded)) STRICT;"
    "CREATE TABLE vals(id INTEGER PRIMARY KEY, key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
    " name BLOB NOT NULL, folded BLOB NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
    " UNIQUE(key, folded)) STRICT;";

struct Handle
{
    qint64 key;
    qint64 root;
    REGSAM access;
};

class Store
{
public:
    std::recursive_mutex mutex;
    QHash<uintptr_t, Handle> handles;
    QSet<qint64> readOnlyRoots;

    ~Store() { close(); }

    // The open database; none, with the reason in *error, when it cannot be opened.
    sqlite3 *database(LONG *error)
    {
        if (!fDatabase) {
            *error = open();
            if (*error != ERROR_SUCCESS)
                close();
        }
        return fDatabase;
    }

    void close()
    {
        sqlite3_close(fDatabase);
        fDatabase = nullptr;
    }

    uintptr_t newHandle(const Handle &handle)
    {
        fNextHandle += 4;
        handles.insert(fNextHandle, handle);
        return fNextHandle;
    }

    // The last handle given so far: those given later are greater.
    uintptr_t lastHandle() const { return fNextHandle; }

    // Whether a Registry::Batch holds the store's transaction (only its thread, which holds the
    // mutex, can see this true).
    bool inBatch = false;

private:
    LONG open()
    {
        QString path = QFileInfo(Registry::databasePath()).absoluteFilePath();
        if (int error = makePrivateDirectories(QFileInfo(path).path()); error || (error = makePrivateFile(path))) {
            qWarning("registry: cannot create %s: %s", qPrintable(path), strerror(error));
            return fileError(error);
        }
        int result = sqlite3_open_v2(QFile::encodeName(path).constData(), &fDatabase,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
        if (result == SQLITE_OK) {
            // Another process may be writing: wait for it a while rather than fail.
            sqlite3_busy_handler(fDatabase, &waitWhileBusy, nullptr);
            result = retryWhileBusy([this] { return exec("PRAGMA journal_mode=WAL"); });
        }
        if (result == SQLITE_OK)
            result = exec("PRAGMA foreign_keys=ON");
        // The store is small, and the file's pages stay in the system's cache anyway: a page cache
        // of SQLite's default size (2 MB) would only grow with each large value written.
        if (result == SQLITE_OK)
            result = exec("PRAGMA cache_size=-256");
        int version = -1;
        if (result == SQLITE_OK && (result = userVersion(&version)) == SQLITE_OK && version != kSchemaVersion)
            result = retryWhileBusy([this] { return prepareSchema(); });
        if (result != SQLITE_OK) {
            qWarning("registry: cannot use %s: %s", qPrintable(path),
                     fDatabase ? sqlite3_errmsg(fDatabase) : sqlite3_errstr(result));
            return storageError(result);
        }
        return ERROR_SUCCESS;
    }

    int exec(const char *sql) { return sqlite3_exec(fDatabase, sql, nullptr, nullptr, nullptr); }

    int userVersion(int *version)
    {
        Statement query(fDatabase, "PRAGMA user_version");
        int result = query.step();
        if (result != SQLITE_ROW)
            return result == SQLITE_DONE ? SQLITE_CORRUPT : result;
        *version = int(query.integer(0));
        return SQLITE_OK;
    }

    // Creates the tables, or brings a database of the first layout to this one, in one transaction.
    int prepareSchema()
    {
        int result = exec("BEGIN IMMEDIATE");
        if (result != SQLITE_OK)
            return result;
        int version = -1;
        bool first = false;
        if ((result = userVersion(&version)) == SQLITE_OK && version == 0)
            result = hasFirstLayout(&first);
        if (result == SQLITE_OK && version == 0) {
            result = first ? migrateFirstLayout() : exec(kCreateTables);
            for (qint64 row = 1; row <= 7 && result == SQLITE_OK; ++row) {
                Statement insert(fDatabase,
                                 "INSERT OR IGNORE INTO keys(id, parent, name, folded) VALUES(?, NULL, ?, ?)");
                QString name = QString::fromLatin1(rootName(row));
                result = insert.bind(1, row).bindName(2, name).bindName(3, fold(name)).step();
                result = result == SQLITE_DONE ? SQLITE_OK : result;
            }
            if (result == SQLITE_OK)
                result = exec("PRAGMA user_version=1");
        } else if (result == SQLITE_OK && version != kSchemaVersion) {
            result = SQLITE_CORRUPT; // a layout that this build does not know
        }
        if (result == SQLITE_OK)
            result = exec("COMMIT");
        if (result != SQLITE_OK)
            exec("ROLLBACK");
        return result;
    }

    int hasFirstLayout(bool *found)
    {
        Statement query(fDatabase, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'keys'");
        int result = query.step();
        *found = result == SQLITE_ROW;
        return result == SQLITE_ROW || result == SQLITE_DONE ? SQLITE_OK : result;
    }

    // The first layout kept names as UTF-8 text and the roots below a parent 0. Keys that no root
    // reaches (left by deletions racing with creations) are dropped, with their values.
    int migrateFirstLayout()
    {
        int result = exec("ALTER TABLE vals RENAME TO old_vals; ALTER TABLE keys RENAME TO old_keys;");
        if (result == SQLITE_OK)
            result = exec(kCreateTables);
        if (result != SQLITE_OK)
            return result;
        Statement keys(fDatabase,
                       "WITH RECURSIVE reached(id) AS (SELECT id FROM old_keys WHERE parent = 0"
                       " UNION SELECT old_keys.id FROM old_keys JOIN reached ON old_keys.parent = reached.id)"
                       " SELECT id, parent, name FROM old_keys WHERE id IN reached ORDER BY id");
        while ((result = keys.step()) == SQLITE_ROW) {
            Statement insert(fDatabase, "INSERT INTO keys(id, parent, name, folded) VALUES(?, nullif(?, 0), ?, ?)");
            QString name = QString::fromUtf8(keys.blob(2));
            result = insert.bind(1, keys.integer(0))
                         .bind(2, keys.integer(1))
                         .bindName(3, name)
                         .bindName(4, fold(name))
                         .step();
            if (result != SQLITE_DONE)
                return result;
        }
        if (result != SQLITE_DONE)
            return result;
        Statement vals(fDatabase, "SELECT old_vals.id, key, old_vals.name, type, data FROM old_vals"
                                  " JOIN keys ON keys.id = old_vals.key ORDER BY old_vals.id");
        while ((result = vals.step()) == SQLITE_ROW) {
            Statement insert(fDatabase, "INSERT INTO vals(id, key, name, folded, type, data) VALUES(?, ?, ?, ?, ?, ?)");
            QString name = QString::fromUtf8(vals.blob(2));
            QByteArray data = vals.blob(4);
            result = insert.bind(1, vals.integer(0))
                         .bind(2, vals.integer(1))
                         .bindName(3, name)
                         .bindName(4, fold(name))
                         .bind(5, vals.integer(3))
                         .bind(6, reinterpret_cast<const BYTE *>(data.constData()), DWORD(data.size()))
                         .step();
            if (result != SQLITE_DONE)
                return result;
        }
        if (result != SQLITE_DONE)
            return result;
        return exec("DROP TABLE old_vals; DROP TABLE old_keys;");
    }

    sqlite3 *fDatabase = nullptr;
    uintptr_t fNextHandle = 0x1000;
};

Store &store()
{
    static Store instance;
    return instance;
}

// One registry call, one transaction: the store locked, the database open, the handle resolved to
// its key, and the key found to exist in the same transaction that reads or changes it. A write
// holds the database's write lock from that check to its commit, so no other process can delete
// the key (or add a subkey) in between. Leaving without commit() rolls everything back.
class Call
{
public:
    enum Mode { Read, Write };

    Call(HKEY key, Mode mode) : fLock(store().mutex), db(store().database(&result))
    {
        if (!db)
            return;
        qint64 root = rootRow(key);
        if (root != kNoKey) {
            handle = {root, root, KEY_ALL_ACCESS};
        } else {
            auto it = store().handles.constFind(reinterpret_cast<uintptr_t>(key));
            if (it == store().handles.constEnd()) {
                result = ERROR_INVALID_HANDLE;
                return;
            }
            handle = *it;
        }
        // Inside a batch, the call is a savepoint of the batch's transaction: undone alone when it
        // fails, written with the others when the batch commits.
        fInBatch = store().inBatch;
        const char *begin = fInBatch ? "SAVEPOINT call" : mode == Write ? "BEGIN IMMEDIATE" : "BEGIN";
        int begun = sqlite3_exec(db, begin, nullptr, nullptr, nullptr);
        if (begun != SQLITE_OK) {
            fail(begun);
            return;
        }
        fInTransaction = true;
        Statement query(db, "SELECT 1 FROM keys WHERE id = ?");
        int found = query.bind(1, handle.key).step();
        if (found == SQLITE_DONE)
            result = root != kNoKey ? ERROR_BADDB : ERROR_KEY_DELETED; // a root is never deleted
        else if (found != SQLITE_ROW)
            fail(found);
    }

    ~Call()
    {
        if (fInTransaction && fInBatch)
            sqlite3_exec(db, "ROLLBACK TO call; RELEASE call", nullptr, nullptr, nullptr);
        else if (fInTransaction)
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        // The store answered: it is no longer taken to stay busy.
        if (result == ERROR_SUCCESS)
            gBusyWaitMs.store(kBusyWaitMs);
    }

    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    bool ok() const { return result == ERROR_SUCCESS; }

    // Records a failed SQLite call as this call's result.
    LONG fail(int code)
    {
        result = storageError(code);
        qWarning("registry: %s", sqlite3_errcode(db) == code ? sqlite3_errmsg(db) : sqlite3_errstr(code));
        return result;
    }

    // The result of a statement that should have run to its end.
    LONG done(int code) { return code == SQLITE_DONE ? ERROR_SUCCESS : fail(code); }

    LONG commit()
    {
        int committed = sqlite3_exec(db, fInBatch ? "RELEASE call" : "COMMIT", nullptr, nullptr, nullptr);
        if (committed != SQLITE_OK)
            return fail(committed);
        fInTransaction = false;
        return ERROR_SUCCESS;
    }

    // Checks a right of the handle; writes also need a root that is not read-only.
    bool allowed(REGSAM right, bool write)
    {
        if ((handle.access & right) == 0 || (write && store().readOnlyRoots.contains(handle.root)))
            result = ERROR_ACCESS_DENIED;
        return ok();
    }

    // The subkey of parent with that name: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND or a storage error.
    LONG child(qint64 parent, const QString &name, qint64 *row)
    {
        Statement query(db, "SELECT id FROM keys WHERE parent = ? AND folded = ?");
        int found = query.bind(1, parent).bindName(2, fold(name)).step();
        if (found == SQLITE_ROW)
            *row = query.integer(0);
        return found == SQLITE_ROW ? ERROR_SUCCESS : found == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : fail(found);
    }

    // The key at a path of names below the handle's key.
    LONG find(const QStringList &names, qint64 *row)
    {
        *row = handle.key;
        for (const QString &name : names)
            if (LONG found = child(*row, name, row); found != ERROR_SUCCESS)
                return found;
        return ERROR_SUCCESS;
    }

    std::lock_guard<std::recursive_mutex> fLock;
    LONG result = ERROR_SUCCESS;
    sqlite3 *db;
    Handle handle{kNoKey, kNoKey, 0};

private:
    bool fInTransaction = false;
    bool fInBatch = false;
};

// A subkey path's names; false for a path that begins with a separator or holds a name that is
// too long.
bool splitPath(const WCHAR *subKey, QStringList *names)
{
    QString path = fromTerminated(subKey);
    if (path.startsWith(u'\\'))
        return false;
    *names = path.split(u'\\', Qt::SkipEmptyParts);
    for (const QString &name : std::as_const(*names))
        if (name.size() > Registry::kMaxKeyNameChars)
            return false;
    return true;
}

bool isValueName(const QString &name)
{
    return name.size() <= Registry::kMaxValueNameChars;
}

// Copies a name with its terminator into a caller's buffer of *chars characters. A buffer that is
// too small stays untouched, and *chars becomes the size needed, terminator included.
LONG copyName(const QString &name, WCHAR *buffer, DWORD *chars)
{
    if (!buffer || !chars)
        return ERROR_INVALID_PARAMETER;
    DWORD needed = DWORD(name.size()) + 1;
    if (*chars < needed) {
        *chars = needed;
        return ERROR_MORE_DATA;
    }
    std::memcpy(buffer, name.utf16(), size_t(name.size()) * sizeof(WCHAR));
    buffer[name.size()] = 0;
    *chars = DWORD(name.size());
    return ERROR_SUCCESS;
}

// Copies value data into a caller's buffer; a buffer that is too small stays untouched.
LONG copyData(const QByteArray &bytes, BYTE *data, DWORD *size)
{
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    if (!size)
        return ERROR_SUCCESS;
    DWORD needed = DWORD(bytes.size());
    if (data && *size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (data && needed)
        std::memcpy(data, bytes.constData(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

} // namespace

LONG RegOpenKeyExW(HKEY key, const WCHAR *subKey, DWORD, REGSAM access, HKEY *result)
{
    Call call(key, Call::Read);
    QStringList names;
    if (!call.ok())
        return call.result;
    if (!result || !splitPath(subKey, &names))
        return ERROR_INVALID_PARAMETER;
    qint64 row = kNoKey;
    if (LONG found = call.find(names, &row); found != ERROR_SUCCESS)
        return found;
    *result = reinterpret_cast<HKEY>(store().newHandle({row, call.handle.root, access}));
    return ERROR_SUCCESS;
}

LONG RegCreateKeyExW(HKEY key, const WCHAR *subKey, DWORD, const WCHAR *, DWORD, REGSAM access, void *, HKEY *result,
                     DWORD *disposition)
{
    Call call(key, Call::Write);
    QStringList names;
    if (!call.ok())
        return call.result;
    if (!result || !splitPath(subKey, &names))
        return ERROR_INVALID_PARAMETER;
    qint64 row = call.handle.key;
    bool created = false;
    for (const QString &name : std::as_const(names)) {
        qint64 parent = row;
        LONG found = call.child(parent, name, &row);
        if (found == ERROR_FILE_NOT_FOUND) {
            if (!call.allowed(KEY_CREATE_SUB_KEY, true))
                return call.result;
            Statement insert(call.db, "INSERT INTO keys(parent, name, folded) VALUES(?, ?, ?)");
            if (LONG inserted = call.done(insert.bind(1, parent).bindName(2, name).bindName(3, fold(name)).step()))
                return inserted;
            row = sqlite3_last_insert_rowid(call.db);
            created = true;
        } else if (found != ERROR_SUCCESS) {
            return found;
        }
    }
    if (LONG committed = call.commit())
        return committed;
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = reinterpret_cast<HKEY>(store().newHandle({row, call.handle.root, access}));
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key)
{
    std::lock_guard<std::recursive_mutex> lock(store().mutex);
    if (rootRow(key) != kNoKey)
        return ERROR_SUCCESS;
    return store().handles.remove(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueExW(HKEY key, const WCHAR *name, DWORD *, DWORD *type, BYTE *data, DWORD *size)
{
    Call call(key, Call::Read);
    if (!call.ok() || !call.allowed(KEY_QUERY_VALUE, false))
        return call.result;
    QString valueName = fromTerminated(name);
    if (!isValueName(valueName))
        return ERROR_INVALID_PARAMETER;
    Statement query(call.db, "SELECT type, data FROM vals WHERE key = ? AND folded = ?");
    int found = query.bind(1, call.handle.key).bindName(2, fold(valueName)).step();
    if (found != SQLITE_ROW)
        return found == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : call.fail(found);
    LONG result = copyData(query.blob(1), data, size);
    if (type && result != ERROR_INVALID_PARAMETER)
        *type = DWORD(query.integer(0));
    return result;
}

LONG RegSetValueExW(HKEY key, const WCHAR *name, DWORD, DWORD type, const BYTE *data, DWORD size)
{
    Call call(key, Call::Write);
    if (!call.ok() || !call.allowed(KEY_SET_VALUE, true))
        return call.result;
    QString valueName = fromTerminated(name);
    if ((!data && size) || !isValueName(valueName))
        return ERROR_INVALID_PARAMETER;
    // A rewrite keeps the value's row, and so its place in the enumeration. The row is written with
    // zeros and the data copied into its pages after: bound whole, a value of megabytes (a
    // product's list of files) would be copied twice more on its way.
    Statement upsert(call.db, "INSERT INTO vals(key, name, folded, type, data) VALUES(?, ?, ?, ?, zeroblob(?))"
                              " ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data"
                              " RETURNING id");
    upsert.bind(1, call.handle.key).bindName(2, valueName).bindName(3, fold(valueName)).bind(4, type);
    int written = upsert.bind(5, qint64(size)).step();
    if (written != SQLITE_ROW)
        return call.done(written);
    const qint64 row = upsert.integer(0);
    if ((written = upsert.step()) == SQLITE_DONE && size > 0) {
        sqlite3_blob *blob = nullptr;
        written = sqlite3_blob_open(call.db, "main", "vals", "data", row, 1, &blob);
        if (written == SQLITE_OK)
            written = sqlite3_blob_write(blob, data, int(size), 0);
        const int closed = sqlite3_blob_close(blob);
        written = written != SQLITE_OK ? written : closed != SQLITE_OK ? closed : SQLITE_DONE;
    }
    if (LONG failed = call.done(written))
        return failed;
    return call.commit();
}

LONG RegDeleteValueW(HKEY key, const WCHAR *name)
{
    Call call(key, Call::Write);
    if (!call.ok() || !call.allowed(KEY_SET_VALUE, true))
        return call.result;
    QString valueName = fromTerminated(name);
    if (!isValueName(valueName))
        return ERROR_INVALID_PARAMETER;
    Statement remove(call.db, "DELETE FROM vals WHERE key = ? AND folded = ?");
    if (LONG removed = call.done(remove.bind(1, call.handle.key).bindName(2, fold(valueName)).step()))
        return removed;
    if (sqlite3_changes(call.db) == 0)
        return ERROR_FILE_NOT_FOUND;
    return call.commit();
}

LONG RegDeleteKeyW(HKEY key, const WCHAR *subKey)
{
    Call call(key, Call::Write);
    QStringList names;
    if (!call.ok())
        return call.result;
    if (!splitPath(subKey, &names))
        return ERROR_INVALID_PARAMETER;
    qint64 row = kNoKey;
    if (LONG found = call.find(names, &row); found != ERROR_SUCCESS)
        return found;
    // A root is never deleted, nor a key that still has subkeys.
    if (row <= 7 || !call.allowed(KEY_SET_VALUE | KEY_CREATE_SUB_KEY, true))
        return ERROR_ACCESS_DENIED;
    Statement children(call.db, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
    int child = children.bind(1, row).step();
    if (child == SQLITE_ROW)
        return ERROR_ACCESS_DENIED;
    if (child != SQLITE_DONE)
        return call.fail(child);
    Statement remove(call.db, "DELETE FROM keys WHERE id = ?");
    if (LONG removed = call.done(remove.bind(1, row).step()))
        return removed;
    return call.commit();
}

LONG RegEnumValueW(HKEY key, DWORD index, WCHAR *name, DWORD *nameChars, DWORD *, DWORD *type, BYTE *data,
                   DWORD *dataSize)
{
    Call call(key, Call::Read);
    if (!call.ok() || !call.allowed(KEY_QUERY_VALUE, false))
        return call.result;
    Statement query(call.db, "SELECT name, type, data FROM vals WHERE key = ? ORDER BY id LIMIT 1 OFFSET ?");
    int found = query.bind(1, call.handle.key).bind(2, index).step();
    if (found != SQLITE_ROW)
        return found == SQLITE_DONE ? ERROR_NO_MORE_ITEMS : call.fail(found);
    QString valueName;
    if (!query.name(0, &valueName))
        return call.fail(SQLITE_CORRUPT);
    LONG result = copyName(valueName, name, nameChars);
    if (result == ERROR_SUCCESS)
        result = copyData(query.blob(2), data, dataSize);
    if (type && result != ERROR_INVALID_PARAMETER)
        *type = DWORD(query.integer(1));
    return result;
}

LONG RegEnumKeyExW(HKEY key, DWORD index, WCHAR *name, DWORD *nameChars, DWORD *, WCHAR *keyClass, DWORD *classChars,
                   void *)
{
    Call call(key, Call::Read);
    if (!call.ok() || !call.allowed(KEY_ENUMERATE_SUB_KEYS, false))
        return call.result;
    Statement query(call.db, "SELECT name FROM keys WHERE parent = ? ORDER BY folded LIMIT 1 OFFSET ?");
    int found = query.bind(1, call.handle.key).bind(2, index).step();
    if (found != SQLITE_ROW)
        return found == SQLITE_DONE ? ERROR_NO_MORE_ITEMS : call.fail(found);
    QString keyName;
    if (!query.name(0, &keyName))
        return call.fail(SQLITE_CORRUPT);
    if (keyClass && classChars && *classChars)
        keyClass[0] = 0;
    if (classChars)
        *classChars = 0;
    return copyName(keyName, name, nameChars);
}

LONG RegQueryInfoKeyW(HKEY key, WCHAR *keyClass, DWORD *classChars, DWORD *, DWORD *subKeys, DWORD *maxSubKeyLength,
                      DWORD *maxClassLength, DWORD *values, DWORD *maxValueNameLength, DWORD *maxValueLength,
                      DWORD *securityDescriptor, void *)
{
    Call call(key, Call::Read);
    if (!call.ok() || !call.allowed(KEY_QUERY_VALUE, false))
        return call.result;
    // Names are stored two bytes a character.
    Statement keysQuery(call.db, "SELECT count(*), ifnull(max(length(name)), 0) / 2 FROM keys WHERE parent = ?");
    int keysFound = keysQuery.bind(1, call.handle.key).step();
    if (keysFound != SQLITE_ROW)
        return call.fail(keysFound == SQLITE_DONE ? SQLITE_CORRUPT : keysFound);
    Statement valuesQuery(call.db, "SELECT count(*), ifnull(max(length(name)), 0) / 2, ifnull(max(length(data)), 0)"
                                   " FROM vals WHERE key = ?");
    int valuesFound = valuesQuery.bind(1, call.handle.key).step();
    if (valuesFound != SQLITE_ROW)
        return call.fail(valuesFound == SQLITE_DONE ? SQLITE_CORRUPT : valuesFound);
    if (keyClass && classChars && *classChars)
        keyClass[0] = 0;
    for (DWORD *zero : {classChars, maxClassLength, securityDescriptor})
        if (zero)
            *zero = 0;
    const std::pair<DWORD *, qint64> counts[] = {{subKeys, keysQuery.integer(0)},
                                                 {maxSubKeyLength, keysQuery.integer(1)},
                                                 {values, valuesQuery.integer(0)},
                                                 {maxValueNameLength, valuesQuery.integer(1)},
                                                 {maxValueLength, valuesQuery.integer(2)}};
    for (const auto &[out, count] : counts)
        if (out)
            *out = DWORD(count);
    return ERROR_SUCCESS;
}

namespace Registry {

QString databasePath()
{
    QString path = qEnvironmentVariable("NOX_REGISTRY");
    if (!path.isEmpty())
        return path;
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/kavix/registry.sqlite3");
}

void setReadOnly(HKEY root, bool readOnly)
{
    std::lock_guard<std::recursive_mutex> lock(store().mutex);
    qint64 row = rootRow(root);
    if (row == kNoKey)
        return;
    if (readOnly)
        store().readOnlyRoots.insert(row);
    else
        store().readOnlyRoots.remove(row);
}

void reset()
{
    std::lock_guard<std::recursive_mutex> lock(store().mutex);
    store().close();
    store().inBatch = false;
    store().handles.clear();
    store().readOnlyRoots.clear();
}

Batch::Batch()
{
    store().mutex.lock();
    LONG error = ERROR_SUCCESS;
    sqlite3 *db = store().database(&error);
    if (!db || store().inBatch)
        return;
    const int begun = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (begun != SQLITE_OK) {
        qWarning("registry: a batch cannot begin: %s", sqlite3_errmsg(db));
        return;
    }
    fActive = store().inBatch = true;
    fLastHandle = store().lastHandle();
}

Batch::~Batch()
{
    if (!fEnded)
        rollback();
    store().mutex.unlock();
}

LONG Batch::commit()
{
    if (fEnded || !fActive) {
        fEnded = true;
        return ERROR_SUCCESS;
    }
    LONG error = ERROR_SUCCESS;
    sqlite3 *db = store().database(&error);
    const int committed = db ? sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) : SQLITE_MISUSE;
    if (committed == SQLITE_OK) {
        fEnded = true;
        store().inBatch = false;
        return ERROR_SUCCESS;
    }
    qWarning("registry: a batch cannot be stored: %s", db ? sqlite3_errmsg(db) : sqlite3_errstr(committed));
    rollback();
    return storageError(committed);
}

void Batch::rollback()
{
    fEnded = true;
    if (!fActive)
        return;
    store().inBatch = false;
    LONG error = ERROR_SUCCESS;
    if (sqlite3 *db = store().database(&error); db && !sqlite3_get_autocommit(db))
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    // The keys that handles opened inside the batch name were never stored: their ids may be given
    // again, so the handles go.
    store().handles.removeIf(
        [this](const std::pair<const uintptr_t &, Handle &> &entry) { return entry.first > fLastHandle; });
}

} // namespace Registry
