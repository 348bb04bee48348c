// The registry: a tree of keys under predefined roots, each key holding typed values. This stand-in
// keeps every root in one SQLite database per user, so that values survive the process and two
// processes writing at the same time lose nothing. Key and value names compare without regard to
// case and keep the case they were written with; values enumerate in the order they were first
// written, subkeys in case-insensitive order. Every call returns an error code (winapi.h).
#ifndef PLATFORM_REGISTRY_H
#define PLATFORM_REGISTRY_H

#include <QString>

#include "platform/winapi.h"

LONG RegOpenKeyExW(HKEY key, const WCHAR *subKey, DWORD options, REGSAM access, HKEY *result);
LONG RegCreateKeyExW(HKEY key, const WCHAR *subKey, DWORD reserved, const WCHAR *keyClass, DWORD options,
                     REGSAM access, void *security, HKEY *result, DWORD *disposition);
LONG RegCloseKey(HKEY key);
// data may be none to ask for the size; a buffer that is too small is left untouched, the size
// needed is reported and the result is ERROR_MORE_DATA.
LONG RegQueryValueExW(HKEY key, const WCHAR *name, DWORD *reserved, DWORD *type, BYTE *data, DWORD *size);
LONG RegSetValueExW(HKEY key, const WCHAR *name, DWORD reserved, DWORD type, const BYTE *data, DWORD size);
LONG RegDeleteValueW(HKEY key, const WCHAR *name);
// Deletes a subkey that has no subkeys of its own, with its values.
LONG RegDeleteKeyW(HKEY key, const WCHAR *subKey);
// nameChars: in, the buffer's size in characters; out, the name's length without its terminator.
LONG RegEnumValueW(HKEY key, DWORD index, WCHAR *name, DWORD *nameChars, DWORD *reserved, DWORD *type, BYTE *data,
                   DWORD *dataSize);
LONG RegEnumKeyExW(HKEY key, DWORD index, WCHAR *name, DWORD *nameChars, DWORD *reserved, WCHAR *keyClass,
                   DWORD *classChars, void *lastWriteTime);
LONG RegQueryInfoKeyW(HKEY key, WCHAR *keyClass, DWORD *classChars, DWORD *reserved, DWORD *subKeys,
                      DWORD *maxSubKeyLength, DWORD *maxClassLength, DWORD *values, DWORD *maxValueNameLength,
                      DWORD *maxValueLength, DWORD *securityDescriptor, void *lastWriteTime);

namespace Registry {

// The database file: $NOX_REGISTRY when set, else registry.sqlite3 in $XDG_CONFIG_HOME/kavix (or
// ~/.config/kavix).
QString databasePath();

// Makes every write below a root fail with ERROR_ACCESS_DENIED in this process (for tests).
void setReadOnly(HKEY root, bool readOnly);

// Closes the database and forgets every handle; the next call opens the database anew.
void reset();

} // namespace Registry

#endif
