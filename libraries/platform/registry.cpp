#include "platform/registry.h"

#include <sqlite3.h>

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QThread>
#include <QtDebug>
#include <cstring>
#include <mutex>

namespace {

// Keys are rows below their parent; the predefined roots are rows 1 to 7 below row 0.
constexpr qint64 kNoKey = -1;

qint64 rootRow(HKEY key)
{
    uintptr_t value = reinterpret_cast<uintptr_t>(key);
    if (value < 0x80000000u || value > 0x80000006u || value == 0x80000004u)
        return kNoKey;
    return qint64(value - 0x80000000u) + 1;
}

const char *rootName(qint64 row)
{
    static const char *const names[] = {"HKEY_CLASSES_ROOT",   "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                        "HKEY_USERS",          "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG",
                                        "HKEY_DYN_DATA"};
    return names[row - 1];
}

QString fold(const QString &name)
{
    return name.toCaseFolded();
}

QString fromWide(const WCHAR *text)
{
    return text ? QString::fromUtf16(text) : QString();
}

class Statement
{
public:
    Statement(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &fStatement, nullptr); }
    ~Statement() { sqlite3_finalize(fStatement); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    Statement &bind(int index, qint64 value)
    {
        sqlite3_bind_int64(fStatement, index, value);
        return *this;
    }
    Statement &bind(int index, const QString &value)
    {
        QByteArray utf8 = value.toUtf8();
        sqlite3_bind_text(fStatement, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement &bind(int index, const BYTE *data, DWORD size)
    {
        sqlite3_bind_blob(fStatement, index, size ? data : reinterpret_cast<const BYTE *>(""), int(size),
                          SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int step() { return fStatement ? sqlite3_step(fStatement) : SQLITE_ERROR; }
    qint64 integer(int column) { return sqlite3_column_int64(fStatement, column); }
    QString text(int column)
    {
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(fStatement, column)),
                                 sqlite3_column_bytes(fStatement, column));
    }
    QByteArray blob(int column)
    {
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(fStatement, column)),
                          sqlite3_column_bytes(fStatement, column));
    }

private:
    sqlite3_stmt *fStatement = nullptr;
};

struct Handle {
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

    sqlite3 *database()
    {
        if (!fDatabase && !open())
            close();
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

private:
    bool open()
    {
        QString path = Registry::databasePath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &fDatabase,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
            qWarning("registry: cannot open %s", qPrintable(path));
            return false;
        }
        // Another process may be writing: wait for it rather than fail.
        sqlite3_busy_timeout(fDatabase, 30000);
        const char *schema = "PRAGMA journal_mode=WAL;"
                             "PRAGMA foreign_keys=ON;"
                             "BEGIN IMMEDIATE;"
                             "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL,"
                             " name TEXT NOT NULL, folded TEXT NOT NULL, UNIQUE(parent, folded));"
                             "CREATE TABLE IF NOT EXISTS vals(id INTEGER PRIMARY KEY,"
                             " key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
                             " name TEXT NOT NULL, folded TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
                             " UNIQUE(key, folded));";
        // Switching to the write-ahead log and creating the tables can meet another process doing
        // the same; SQLite then reports "busy" at once rather than wait, so try again for a while.
        int result = SQLITE_BUSY;
        for (int attempt = 0; attempt < 600 && (result == SQLITE_BUSY || result == SQLITE_LOCKED); ++attempt) {
            if (attempt > 0) {
                sqlite3_exec(fDatabase, "ROLLBACK;", nullptr, nullptr, nullptr);
                QThread::msleep(50);
            }
            result = sqlite3_exec(fDatabase, schema, nullptr, nullptr, nullptr);
        }
        if (result != SQLITE_OK) {
            qWarning("registry: cannot use %s: %s", qPrintable(path), sqlite3_errmsg(fDatabase));
            return false;
        }
        for (qint64 row = 1; row <= 7; ++row) {
            Statement insert(fDatabase, "INSERT OR IGNORE INTO keys(id, parent, name, folded) VALUES(?, 0, ?, ?)");
            insert.bind(1, row).bind(2, QString::fromLatin1(rootName(row))).bind(3, fold(QString::fromLatin1(rootName(row))));
            insert.step();
        }
        return sqlite3_exec(fDatabase, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    sqlite3 *fDatabase = nullptr;
    uintptr_t fNextHandle = 0x1000;
};

Store &store()
{
    static Store instance;
    return instance;
}

// One registry call: the store locked, the database open, the handle resolved to its key.
class Call
{
public:
    explicit Call(HKEY key) : fLock(store().mutex), db(store().database())
    {
        if (!db) {
            result = ERROR_ACCESS_DENIED;
            return;
        }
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
            if (!exists(handle.key))
                result = ERROR_KEY_DELETED;
        }
    }

    bool ok() const { return result == ERROR_SUCCESS; }

    // Checks a right of the handle; writes also need a root that is not read-only.
    bool allowed(REGSAM right, bool write)
    {
        if ((handle.access & right) == 0 || (write && store().readOnlyRoots.contains(handle.root)))
            result = ERROR_ACCESS_DENIED;
        return ok();
    }

    bool exists(qint64 key)
    {
        Statement query(db, "SELECT 1 FROM keys WHERE id = ?");
        return query.bind(1, key).step() == SQLITE_ROW;
    }

    qint64 child(qint64 parent, const QString &name)
    {
        Statement query(db, "SELECT id FROM keys WHERE parent = ? AND folded = ?");
        return query.bind(1, parent).bind(2, fold(name)).step() == SQLITE_ROW ? query.integer(0) : kNoKey;
    }

    // The key at a path of names below the handle's key, or kNoKey.
    qint64 find(const QStringList &names)
    {
        qint64 row = handle.key;
        for (const QString &name : names)
            if ((row = child(row, name)) == kNoKey)
                break;
        return row;
    }

    bool exec(const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

    std::lock_guard<std::recursive_mutex> fLock;
    sqlite3 *db;
    Handle handle{kNoKey, kNoKey, 0};
    LONG result = ERROR_SUCCESS;
};

// A subkey path's names; none for a path that begins with a separator.
bool splitPath(const WCHAR *subKey, QStringList *names)
{
    QString path = fromWide(subKey);
    if (path.startsWith(u'\\'))
        return false;
    *names = path.split(u'\\', Qt::SkipEmptyParts);
    return true;
}

// Copies a name with its terminator into a caller's buffer of *chars characters.
LONG copyName(const QString &name, WCHAR *buffer, DWORD *chars)
{
    if (!buffer || !chars)
        return ERROR_INVALID_PARAMETER;
    if (DWORD(name.size()) + 1 > *chars)
        return ERROR_MORE_DATA;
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
    Call call(key);
    QStringList names;
    if (!call.ok())
        return call.result;
    if (!result || !splitPath(subKey, &names))
        return ERROR_INVALID_PARAMETER;
    qint64 row = call.find(names);
    if (row == kNoKey)
        return ERROR_FILE_NOT_FOUND;
    *result = reinterpret_cast<HKEY>(store().newHandle({row, call.handle.root, access}));
    return ERROR_SUCCESS;
}

LONG RegCreateKeyExW(HKEY key, const WCHAR *subKey, DWORD, const WCHAR *, DWORD, REGSAM access, void *, HKEY *result,
                     DWORD *disposition)
{
    Call call(key);
    QStringList names;
    if (!call.ok())
        return call.result;
    if (!result || !splitPath(subKey, &names))
        return ERROR_INVALID_PARAMETER;
    if (!call.exec("BEGIN IMMEDIATE"))
        return ERROR_ACCESS_DENIED;
    qint64 row = call.handle.key;
    bool created = false;
    for (const QString &name : names) {
        qint64 next = call.child(row, name);
        if (next == kNoKey) {
            if (!call.allowed(KEY_CREATE_SUB_KEY, true)) {
                call.exec("ROLLBACK");
                return call.result;
            }
            Statement insert(call.db, "INSERT INTO keys(parent, name, folded) VALUES(?, ?, ?)");
            if (insert.bind(1, row).bind(2, name).bind(3, fold(name)).step() != SQLITE_DONE) {
                call.exec("ROLLBACK");
                return ERROR_ACCESS_DENIED;
            }
            next = sqlite3_last_insert_rowid(call.db);
            created = true;
        }
        row = next;
    }
    if (!call.exec("COMMIT")) {
        call.exec("ROLLBACK");
        return ERROR_ACCESS_DENIED;
    }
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
    Call call(key);
    if (!call.ok() || !call.allowed(KEY_QUERY_VALUE, false))
        return call.result;
    Statement query(call.db, "SELECT type, data FROM vals WHERE key = ? AND folded = ?");
    if (query.bind(1, call.handle.key).bind(2, fold(fromWide(name))).step() != SQLITE_ROW)
        return ERROR_FILE_NOT_FOUND;
    LONG result = copyData(query.blob(1), data, size);
    if (type && result != ERROR_INVALID_PARAMETER)
        *type = DWORD(query.integer(0));
    return result;
}

LONG RegSetValueExW(HKEY key, const WCHAR *name, DWORD, DWORD type, const BYTE *data, DWORD size)
{
    Call call(key);
    if (!call.ok() || !call.allowed(KEY_SET_VALUE, true))
        return call.result;
    if (!data && size)
        return ERROR_INVALID_PARAMETER;
    // A rewrite keeps the value's row, and so its place in the enumeration.
    Statement upsert(call.db, "INSERT INTO vals(key, name, folded, type, data) VALUES(?, ?, ?, ?, ?)"
                              " ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
    QString valueName = fromWide(name);
    upsert.bind(1, call.handle.key).bind(2, valueName).bind(3, fold(valueName)).bind(4, type).bind(5, data, size);
    return upsert.step() == SQLITE_DONE ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LONG RegDeleteValueW(HKEY key, const WCHAR *name)
{
    Call call(key);
    if (!call.ok() || !call.allowed(KEY_SET_VALUE, true))
        return call.result;
    Statement remove(call.db, "DELETE FROM vals WHERE key = ? AND folded = ?");
    if (remove.bind(1, call.handle.key).bind(2, fold(fromWide(name))).step() != SQLITE_DONE)
        return ERROR_ACCESS_DENIED;
    return sqlite3_changes(call.db) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LONG RegDeleteKeyW(HKEY key, const WCHAR *subKey)
{
    Call call(key);
    QStringList names;
    if (!call.ok())
        return call.result;
    if (!splitPath(subKey, &names))
        return ERROR_INVALID_PARAMETER;
    qint64 row = call.find(names);
    if (row == kNoKey)
        return ERROR_FILE_NOT_FOUND;
    // A root is never deleted, nor a key that still has subkeys.
    if (row <= 7 || !call.allowed(KEY_SET_VALUE | KEY_CREATE_SUB_KEY, true))
        return ERROR_ACCESS_DENIED;
    Statement children(call.db, "SELECT 1 FROM keys WHERE parent = ?");
    if (children.bind(1, row).step() == SQLITE_ROW)
        return ERROR_ACCESS_DENIED;
    Statement remove(call.db, "DELETE FROM keys WHERE id = ?");
    return remove.bind(1, row).step() == SQLITE_DONE ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LONG RegEnumValueW(HKEY key, DWORD index, WCHAR *name, DWORD *nameChars, DWORD *, DWORD *type, BYTE *data,
                   DWORD *dataSize)
{
    Call call(key);
    if (!call.ok() || !call.allowed(KEY_QUERY_VALUE, false))
        return call.result;
    Statement query(call.db, "SELECT name, type, data FROM vals WHERE key = ? ORDER BY id LIMIT 1 OFFSET ?");
    if (query.bind(1, call.handle.key).bind(2, index).step() != SQLITE_ROW)
        return ERROR_NO_MORE_ITEMS;
    LONG result = copyName(query.text(0), name, nameChars);
    if (result == ERROR_SUCCESS)
        result = copyData(query.blob(2), data, dataSize);
    if (type && result != ERROR_INVALID_PARAMETER)
        *type = DWORD(query.integer(1));
    return result;
}

LONG RegEnumKeyExW(HKEY key, DWORD index, WCHAR *name, DWORD *nameChars, DWORD *, WCHAR *keyClass, DWORD *classChars,
                   void *)
{
    Call call(key);
    if (!call.ok() || !call.allowed(KEY_ENUMERATE_SUB_KEYS, false))
        return call.result;
    Statement query(call.db, "SELECT name FROM keys WHERE parent = ? ORDER BY folded LIMIT 1 OFFSET ?");
    if (query.bind(1, call.handle.key).bind(2, index).step() != SQLITE_ROW)
        return ERROR_NO_MORE_ITEMS;
    if (keyClass && classChars && *classChars)
        keyClass[0] = 0;
    if (classChars)
        *classChars = 0;
    return copyName(query.text(0), name, nameChars);
}

LONG RegQueryInfoKeyW(HKEY key, WCHAR *keyClass, DWORD *classChars, DWORD *, DWORD *subKeys, DWORD *maxSubKeyLength,
                      DWORD *maxClassLength, DWORD *values, DWORD *maxValueNameLength, DWORD *maxValueLength,
                      DWORD *securityDescriptor, void *)
{
    Call call(key);
    if (!call.ok() || !call.allowed(KEY_QUERY_VALUE, false))
        return call.result;
    DWORD keyCount = 0, longestKey = 0, valueCount = 0, longestName = 0, longestData = 0;
    Statement keysQuery(call.db, "SELECT name FROM keys WHERE parent = ?");
    keysQuery.bind(1, call.handle.key);
    while (keysQuery.step() == SQLITE_ROW) {
        ++keyCount;
        longestKey = qMax(longestKey, DWORD(keysQuery.text(0).size()));
    }
    Statement valuesQuery(call.db, "SELECT name, length(data) FROM vals WHERE key = ?");
    valuesQuery.bind(1, call.handle.key);
    while (valuesQuery.step() == SQLITE_ROW) {
        ++valueCount;
        longestName = qMax(longestName, DWORD(valuesQuery.text(0).size()));
        longestData = qMax(longestData, DWORD(valuesQuery.integer(1)));
    }
    if (keyClass && classChars && *classChars)
        keyClass[0] = 0;
    for (DWORD *zero : {classChars, maxClassLength, securityDescriptor})
        if (zero)
            *zero = 0;
    if (subKeys)
        *subKeys = keyCount;
    if (maxSubKeyLength)
        *maxSubKeyLength = longestKey;
    if (values)
        *values = valueCount;
    if (maxValueNameLength)
        *maxValueNameLength = longestName;
    if (maxValueLength)
        *maxValueLength = longestData;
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
    store().handles.clear();
    store().readOnlyRoots.clear();
}

} // namespace Registry
