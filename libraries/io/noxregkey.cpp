/*
 * Wraps one registry key, held as a root handle plus a path, that is opened into fhKey on demand
 * and closed on destruction. It also caches the subkey and value counts and the longest value name
 * and data, read with RegQueryInfoKeyW. open() and create() pass their platform result through
 * opened(), which reads that information only while the cached value count is -1, as setRoot() and
 * setPath() leave it. Subkey objects are attached with their parent's open handle as root, and
 * removeTree() deletes depth-first through such children. Most operations return the platform's
 * error code unchanged.
 */
#include "io/noxregkey.h"

#include <QStringList>
#include <QVarLengthArray>
#include <QtDebug>

#include "platform/registry.h"

namespace {

using Registry::wide;

// The keys removeTree() refuses to delete when they stand alone with an empty path.
bool isPredefinedRoot(HKEY key)
{
    for (HKEY root :
         {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT, HKEY_USERS, HKEY_CURRENT_CONFIG, HKEY_DYN_DATA})
        if (key == root)
            return true;
    return false;
}

} // namespace

TRegKey::TRegKey(HKEY root, const QString &path, REGSAM access) : fAccess(access), fRoot(root), fPath(path) {}

TRegKey::~TRegKey()
{
    close();
}

// Prints an assert-style warning that names the caller's line, and reports whether a handle is
// held.
bool TRegKey::checkHandle(int line) const
{
    if (!fhKey)
        qWarning("ASSERT: \"%s\" in %s (%d)", "fhKey", "libraries\\io\\noxregkey", line);
    return fhKey != nullptr;
}

// On failure the cached counts and lengths keep their earlier values.
void TRegKey::queryInfo()
{
    DWORD subKeys = 0, values = 0, longestName = 0, longestData = 0;
    if (RegQueryInfoKeyW(fhKey, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, &longestName,
                         &longestData, nullptr, nullptr) != ERROR_SUCCESS)
        return;
    fSubKeyCount = int(subKeys);
    fValueCount = int(values);
    fLongestValueName = longestName;
    fLongestValueData = longestData;
}

// Without reopen an open key is kept as it is. With reopen the key is closed first, so a name that
// fails validation leaves the object closed and returns ERROR_INVALID_PARAMETER without a platform
// call.
LONG TRegKey::open(bool reopen)
{
    if (fhKey && !reopen)
        return ERROR_SUCCESS;
    close();
    if (!Registry::isValidName(fPath))
        return ERROR_INVALID_PARAMETER;
    return opened(RegOpenKeyExW(fRoot, wide(fPath), 0, fAccess, &fhKey));
}

// Opens the key if it exists, else creates it, always with full access rather than fAccess.
LONG TRegKey::create()
{
    if (fhKey)
        return ERROR_SUCCESS;
    if (!Registry::isValidName(fPath))
        return ERROR_INVALID_PARAMETER;
    return opened(RegCreateKeyExW(fRoot, wide(fPath), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                  &fhKey, nullptr));
}

// Clears the handle on failure so that fhKey holds either a usable handle or null.
LONG TRegKey::opened(LONG result)
{
    if (result != ERROR_SUCCESS)
        fhKey = nullptr;
    else if (fValueCount == -1)
        queryInfo();
    return result;
}

// Calling it again is harmless: a closed key returns success without a platform call.
LONG TRegKey::close()
{
    if (!fhKey)
        return ERROR_SUCCESS;
    LONG result = RegCloseKey(fhKey);
    fhKey = nullptr;
    return result;
}

// Clears the path and both counts, so a later open re-reads the information for the new key.
void TRegKey::setRoot(HKEY root)
{
    fRoot = root;
    fValueCount = -1;
    fSubKeyCount = -1;
    fPath.clear();
}

void TRegKey::setPath(const QString &path)
{
    fPath = path;
    fValueCount = -1;
}

TRegKey &TRegKey::operator=(const QString &path)
{
    setPath(path);
    return *this;
}

TRegKey &TRegKey::operator=(const TRegKey &other)
{
    if (this != &other) {
        // The root must be set before the path, because setRoot() clears the path.
        setRoot(other.fRoot);
        setPath(other.fPath);
    }
    return *this;
}

// Keeps the cached maximums at least as large as what was written: the name in UTF-16 units, the
// data in bytes.
void TRegKey::noteWrite(const QString &name, DWORD bytes)
{
    fLongestValueName = qMax(fLongestValueName, DWORD(name.size()));
    fLongestValueData = qMax(fLongestValueData, bytes);
}

LONG TRegKey::readString(const QString &name, QString &value, int maxChars)
{
    checkHandle(__LINE__);
    if (maxChars <= 0 || !Registry::isValidName(name))
        return ERROR_INVALID_PARAMETER;
    // maxChars counts UTF-16 units, including any terminator. If the stored data is larger than
    // that, the platform returns ERROR_MORE_DATA and value is left unchanged.
    QVarLengthArray<WCHAR, 1024> buffer(maxChars);
    DWORD size = DWORD(maxChars) * sizeof(WCHAR);
    LONG result = RegQueryValueExW(fhKey, wide(name), nullptr, nullptr, reinterpret_cast<BYTE *>(buffer.data()), &size);
    if (result != ERROR_SUCCESS)
        return result;
    // The data need not end with a terminator: take what was returned, without trailing zeros.
    qsizetype units = qsizetype(size / sizeof(WCHAR));
    while (units > 0 && buffer[units - 1] == 0)
        --units;
    value = Registry::fromWide(buffer.data(), units);
    return ERROR_SUCCESS;
}

LONG TRegKey::writeString(const QString &name, const QString &value)
{
    checkHandle(__LINE__);
    if (!Registry::isValidName(name))
        return ERROR_INVALID_PARAMETER;
    // The size includes the terminator: "abc" is written as 4 units, which is 8 bytes.
    DWORD bytes = DWORD(value.size() + 1) * sizeof(WCHAR);
    LONG result = RegSetValueExW(fhKey, wide(name), 0, REG_SZ, reinterpret_cast<const BYTE *>(wide(value)), bytes);
    if (result == ERROR_SUCCESS)
        noteWrite(name, bytes);
    return result;
}

LONG TRegKey::readDword(const QString &name, DWORD &value)
{
    checkHandle(__LINE__);
    if (!Registry::isValidName(name))
        return ERROR_INVALID_PARAMETER;
    // The size goes in as the buffer's capacity and comes back as the stored length.
    DWORD size = sizeof value;
    return RegQueryValueExW(fhKey, wide(name), nullptr, nullptr, reinterpret_cast<BYTE *>(&value), &size);
}

LONG TRegKey::writeDword(const QString &name, DWORD value)
{
    checkHandle(__LINE__);
    if (!Registry::isValidName(name))
        return ERROR_INVALID_PARAMETER;
    LONG result = RegSetValueExW(fhKey, wide(name), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value);
    if (result == ERROR_SUCCESS)
        noteWrite(name, sizeof value);
    return result;
}

LONG TRegKey::readBinary(const QString &name, void *data, DWORD size)
{
    checkHandle(__LINE__);
    if (!Registry::isValidName(name))
        return ERROR_INVALID_PARAMETER;
    return RegQueryValueExW(fhKey, wide(name), nullptr, nullptr, static_cast<BYTE *>(data), &size);
}

LONG TRegKey::writeBinary(const QString &name, const void *data, DWORD size)
{
    checkHandle(__LINE__);
    if (!Registry::isValidName(name))
        return ERROR_INVALID_PARAMETER;
    LONG result = RegSetValueExW(fhKey, wide(name), 0, REG_BINARY, static_cast<const BYTE *>(data), size);
    if (result == ERROR_SUCCESS)
        noteWrite(name, size);
    return result;
}

LONG TRegKey::deleteValue(const QString &name)
{
    checkHandle(__LINE__);
    if (!Registry::isValidName(name))
        return ERROR_INVALID_PARAMETER;
    return RegDeleteValueW(fhKey, wide(name));
}

LONG TRegKey::firstName(Entries entries, QString &name)
{
    // A name written since the information was read may not fit: read it again, a few times, as a
    // writer that keeps lengthening names could otherwise hold this loop forever.
    LONG result = ERROR_MORE_DATA;
    // The buffer is sized from the current longest name plus one unit for the terminator; a
    // longest name of 10 gives 11.
    for (int attempt = 0; attempt < 3 && result == ERROR_MORE_DATA; ++attempt) {
        DWORD longestKey = 0, longestValue = 0;
        result = RegQueryInfoKeyW(fhKey, nullptr, nullptr, nullptr, nullptr, &longestKey, nullptr, nullptr,
                                  &longestValue, nullptr, nullptr, nullptr);
        if (result != ERROR_SUCCESS)
            break;
        // No name is longer than the platform allows; a damaged store saying otherwise gets the
        // more-data code rather than a buffer of its choosing.
        if (entries == Values)
            result = enumValue(0, name, nullptr, int(qMin<DWORD>(longestValue, Registry::kMaxValueNameChars)) + 1);
        else
            result = enumSubKey(0, name, int(qMin<DWORD>(longestKey, Registry::kMaxKeyNameChars)) + 1);
    }
    return result;
}

LONG TRegKey::deleteValues()
{
    checkHandle(__LINE__);
    // Deleting index 0 until none is left reaches the values that move down after each deletion;
    // a value that cannot be deleted would be met again, and ends the loop. Only "no more items"
    // means done: any other failure is the result.
    QString previous;
    for (bool first = true;; first = false) {
        QString name;
        LONG result = firstName(Values, name);
        if (result == ERROR_NO_MORE_ITEMS)
            return ERROR_SUCCESS;
        if (result != ERROR_SUCCESS)
            return result;
        if (!first && name == previous)
            return ERROR_ACCESS_DENIED;
        previous = name;
        if ((result = deleteValue(name)) != ERROR_SUCCESS)
            return result;
    }
}

LONG TRegKey::enumValue(int index, QString &name, DWORD *type, int maxChars)
{
    checkHandle(__LINE__);
    if (maxChars <= 0 || index < 0)
        return ERROR_INVALID_PARAMETER;
    QVarLengthArray<WCHAR, 1024> buffer(maxChars);
    // On entry the count is the buffer's capacity including the terminator; on success it is the
    // name's length without it.
    DWORD chars = DWORD(maxChars);
    LONG result = RegEnumValueW(fhKey, DWORD(index), buffer.data(), &chars, nullptr, type, nullptr, nullptr);
    if (result == ERROR_SUCCESS)
        name = Registry::fromWide(buffer.data(), qsizetype(chars));
    return result;
}

LONG TRegKey::enumSubKey(int index, QString &name, int maxChars)
{
    checkHandle(__LINE__);
    if (maxChars <= 0 || index < 0)
        return ERROR_INVALID_PARAMETER;
    QVarLengthArray<WCHAR, 1024> buffer(maxChars);
    DWORD chars = DWORD(maxChars);
    LONG result = RegEnumKeyExW(fhKey, DWORD(index), buffer.data(), &chars, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_SUCCESS)
        name = Registry::fromWide(buffer.data(), qsizetype(chars));
    return result;
}

// The parent's handle becomes the root, so the name is relative to it. removeTree() deletes this
// key through that root, so the parent must stay open until then.
void TRegKey::attach(HKEY parent, HKEY handle, const QString &name)
{
    fRoot = parent;
    fhKey = handle;
    fPath = name;
    queryInfo();
}

LONG TRegKey::openSubKey(const QString &name, TRegKey &key)
{
    checkHandle(__LINE__);
    if (!Registry::isValidName(name))
        return ERROR_INVALID_PARAMETER;
    HKEY handle = nullptr;
    // Subkeys are always opened with full access, whatever this key's own access is.
    LONG result = RegOpenKeyExW(fhKey, wide(name), 0, KEY_ALL_ACCESS, &handle);
    if (result == ERROR_SUCCESS)
        key.attach(fhKey, handle, name);
    return result;
}

LONG TRegKey::createSubKey(const QString &name, TRegKey &key)
{
    checkHandle(__LINE__);
    if (!Registry::isValidName(name))
        return ERROR_INVALID_PARAMETER;
    HKEY handle = nullptr;
    LONG result = RegCreateKeyExW(fhKey, wide(name), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                  &handle, nullptr);
    if (result == ERROR_SUCCESS)
        key.attach(fhKey, handle, name);
    return result;
}

LONG TRegKey::createPath(const QString &path, TRegKey &key)
{
    // Backslashes separate the levels, and empty parts are skipped, so an empty path or one of
    // backslashes only returns success and leaves key untouched.
    QStringList parts = path.split(u'\\', Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return ERROR_SUCCESS;
    LONG result = createSubKey(parts.takeFirst(), key);
    if (result == ERROR_SUCCESS) {
        // Each level below the one before; the handles of the levels above stay open, as the
        // attached key's root.
        key.createPath(parts.join(u'\\'), key);
        key.close();
    }
    return result;
}

LONG TRegKey::removeTree()
{
    // A predefined root with no path below it is never deleted.
    if (fPath.isEmpty() && isPredefinedRoot(fRoot))
        return ERROR_ACCESS_DENIED;
    // Subkeys first, always the one at index 0 until none is left. A subkey that cannot be deleted
    // ends the loop, and so does any failure but "no more items": the key is then left, and the
    // failure is the result, rather than deleting by path a key that may not be the one this
    // object opened.
    LONG result = open();
    QString previous;
    for (bool first = true; result == ERROR_SUCCESS; first = false) {
        QString name;
        if ((result = firstName(SubKeys, name)) != ERROR_SUCCESS)
            break;
        if (name.isEmpty()) {
            result = ERROR_BADDB; // the store would open this key itself under an empty name
            break;
        }
        if (!first && name == previous) {
            result = ERROR_ACCESS_DENIED;
            break;
        }
        previous = name;
        // The child gets its root and path from openSubKey(), which sets the root to this key's
        // handle. That is why this key stays open until the loop ends.
        TRegKey child(nullptr, QString(), KEY_ALL_ACCESS);
        if ((result = openSubKey(name, child)) == ERROR_SUCCESS)
            result = child.removeTree();
    }
    // The key is deleted through its root and path, so its own handle is no longer needed. Only
    // "no more items" shows that every subkey is gone.
    close();
    if (result != ERROR_NO_MORE_ITEMS)
        return result;
    // By now the key has no subkeys left; its values go with it.
    return RegDeleteKeyW(fRoot, wide(fPath));
}

// The error code from removeTree() is discarded.
void TRegKey::deleteTree()
{
    removeTree();
}

bool TRegKey::deleteKey(const QString &name)
{
    // An empty name would make createSubKey() attach this key itself, and removeTree() would then
    // delete it.
    if (name.isEmpty())
        return false;
    checkHandle(__LINE__);
    TRegKey child(nullptr, QString(), KEY_ALL_ACCESS);
    // createSubKey() opens the subkey or creates it if it is missing, so a missing name is first
    // created and then removed, and the call still returns true.
    return createSubKey(name, child) == ERROR_SUCCESS && child.removeTree() == ERROR_SUCCESS;
}
