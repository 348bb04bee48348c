/*
 * Maps slash-separated settings keys to registry key paths and value names, reads values as text
 * from the current user's root and then the machine's root, and writes or deletes string values in
 * the current user's root only. locate builds every path from "Software", the search path given to
 * insertSearchPath and the key's segments, so that search path must be set before the first read
 * or write. readText turns a REG_DWORD or a string value into text and refuses every other type.
 * Each call opens and closes its own handle, so no handle outlives a call.
 */
#include "platform/settingsstore.h"

#include <QStringList>

#include "platform/registry.h"

namespace {

using Registry::wide;

// Reads a value as text: strings without their terminators, a DWORD in decimal.
bool readText(HKEY root, const QString &keyPath, const QString &name, QString *text)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, wide(keyPath), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, size = 0;
    QByteArray data;
    // The first call passes no buffer and only learns the size; the second reads into a buffer of
    // exactly that size. If the value grew between the two calls, the second gives ERROR_MORE_DATA
    // and the read fails rather than truncating.
    LONG result = RegQueryValueExW(key, wide(name), nullptr, &type, nullptr, &size);
    if (result == ERROR_SUCCESS) {
        data.resize(size);
        result = RegQueryValueExW(key, wide(name), nullptr, &type, reinterpret_cast<BYTE *>(data.data()), &size);
    }
    RegCloseKey(key);
    if (result != ERROR_SUCCESS)
        return false;
    // Only a four-byte DWORD becomes decimal text, read in the machine's byte order; a DWORD of
    // any other size falls through and is refused below as not a string.
    if (type == REG_DWORD && size == 4) {
        quint32 number;
        memcpy(&number, data.constData(), 4);
        *text = QString::number(number);
        return true;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return false;
    // An odd trailing byte is dropped by the division, and every trailing NUL unit is cut, so
    // stored "ab\0\0" reads as "ab".
    qsizetype units = data.size() / 2;
    const char16_t *chars = reinterpret_cast<const char16_t *>(data.constData());
    while (units > 0 && chars[units - 1] == 0)
        --units;
    *text = Registry::fromWide(chars, units);
    // Zero units give a null string, so a stored empty text needs an explicit empty one to stay
    // distinct from readEntry's null default.
    if (text->isNull())
        *text = QLatin1String(""); // present but empty
    return true;
}

} // namespace

void TSettingsStore::insertSearchPath(const QString &path)
{
    fSearchPath = path;
}

bool TSettingsStore::locate(const QString &key, QString *keyPath, QString *valueName) const
{
    if (!Registry::isValidName(key) || !Registry::isValidName(fSearchPath))
        return false;
    // Empty segments are skipped: "/a//b/c" gives a, b and c, and a key of slashes alone names no
    // value.
    QStringList parts = key.split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return false;
    *valueName = parts.takeLast();
    parts.prepend(QStringLiteral("Software"));
    // The search path is one element joined with backslashes: "/Kavix" with key "/a/b/c" gives
    // Software\Kavix\a\b and value "c". An empty search path inserts an empty element that
    // removeAll then drops.
    parts.insert(1, fSearchPath.split(u'/', Qt::SkipEmptyParts).join(u'\\'));
    parts.removeAll(QString());
    *keyPath = parts.join(u'\\');
    return true;
}

QString TSettingsStore::readEntry(const QString &key, const QString &defaultValue, bool *found) const
{
    QString keyPath, name, text;
    bool ok = locate(key, &keyPath, &name) &&
              (readText(HKEY_CURRENT_USER, keyPath, name, &text) || readText(HKEY_LOCAL_MACHINE, keyPath, name, &text));
    if (found)
        *found = ok;
    return ok ? text : defaultValue;
}

bool TSettingsStore::writeEntry(const QString &key, const QString &value)
{
    QString keyPath, name;
    HKEY handle = nullptr;
    if (!locate(key, &keyPath, &name) ||
        RegCreateKeyExW(HKEY_CURRENT_USER, wide(keyPath), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        &handle, nullptr) != ERROR_SUCCESS)
        return false;
    // The size counts the terminator that QString keeps after the text: "abc" stores 8 bytes.
    DWORD bytes = DWORD(value.size() + 1) * sizeof(WCHAR);
    LONG result = RegSetValueExW(handle, wide(name), 0, REG_SZ, reinterpret_cast<const BYTE *>(wide(value)), bytes);
    RegCloseKey(handle);
    return result == ERROR_SUCCESS;
}

bool TSettingsStore::removeEntry(const QString &key)
{
    QString keyPath, name;
    HKEY handle = nullptr;
    if (!locate(key, &keyPath, &name) ||
        RegOpenKeyExW(HKEY_CURRENT_USER, wide(keyPath), 0, KEY_ALL_ACCESS, &handle) != ERROR_SUCCESS)
        return false;
    // Only the value goes; the key path that writeEntry created stays, even when it is left empty.
    LONG result = RegDeleteValueW(handle, wide(name));
    RegCloseKey(handle);
    return result == ERROR_SUCCESS;
}
