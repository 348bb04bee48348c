// The registry: a tree of keys under predefined roots, each key holding typed values. This stand-in
// keeps every root in one SQLite database per user, so that values survive the process and two
// processes writing at the same time lose nothing. Key and value names compare without regard to
// case and keep the case they were written with; values enumerate in the order they were first
// written, subkeys in case-insensitive order. Every call returns an error code (winapi.h).
//
// Every call is one transaction: the key behind a handle is checked and changed together, so a key
// deleted by another process (or by another handle) gives ERROR_KEY_DELETED, and a key's identity
// is never given to a newer key. A failure of the storage itself (a damaged database, a full disk,
// an input/output error) gives its own code, never success, "not found", "no more items" or "key
// deleted". Names are kept exactly as written, as UTF-16 code units; a key name has at most 255
// characters and a value name at most 16,383, and longer ones give ERROR_INVALID_PARAMETER. The
// calls read names up to their first NUL: a caller holding a name as a counted text must refuse
// one that holds a NUL (Registry::isValidName) rather than let it name another key or value.
#ifndef PLATFORM_REGISTRY_H
#define PLATFORM_REGISTRY_H

#include "platform/platformexport.h"

#include <QString>
#include <cstdint>

#include "platform/winapi.h"

NOX_PLATFORM_EXPORT LONG RegOpenKeyExW(HKEY key, const WCHAR *subKey, DWORD options, REGSAM access, HKEY *result);
NOX_PLATFORM_EXPORT LONG RegCreateKeyExW(HKEY key, const WCHAR *subKey, DWORD reserved, const WCHAR *keyClass,
                                         DWORD options, REGSAM access, void *security, HKEY *result,
                                         DWORD *disposition);
NOX_PLATFORM_EXPORT LONG RegCloseKey(HKEY key);
// data may be none to ask for the size; a buffer that is too small is left untouched, the size
// needed is reported and the result is ERROR_MORE_DATA.
NOX_PLATFORM_EXPORT LONG RegQueryValueExW(HKEY key, const WCHAR *name, DWORD *reserved, DWORD *type, BYTE *data,
                                          DWORD *size);
NOX_PLATFORM_EXPORT LONG RegSetValueExW(HKEY key, const WCHAR *name, DWORD reserved, DWORD type, const BYTE *data,
                                        DWORD size);
NOX_PLATFORM_EXPORT LONG RegDeleteValueW(HKEY key, const WCHAR *name);
// Deletes a subkey that has no subkeys of its own, with its values.
NOX_PLATFORM_EXPORT LONG RegDeleteKeyW(HKEY key, const WCHAR *subKey);
// nameChars: in, the buffer's size in characters; out, the name's length without its terminator.
// A buffer too small for the name stays untouched: the result is ERROR_MORE_DATA and nameChars
// becomes the size needed, terminator included.
NOX_PLATFORM_EXPORT LONG RegEnumValueW(HKEY key, DWORD index, WCHAR *name, DWORD *nameChars, DWORD *reserved,
                                       DWORD *type, BYTE *data, DWORD *dataSize);
NOX_PLATFORM_EXPORT LONG RegEnumKeyExW(HKEY key, DWORD index, WCHAR *name, DWORD *nameChars, DWORD *reserved,
                                       WCHAR *keyClass, DWORD *classChars, void *lastWriteTime);
NOX_PLATFORM_EXPORT LONG RegQueryInfoKeyW(HKEY key, WCHAR *keyClass, DWORD *classChars, DWORD *reserved, DWORD *subKeys,
                                          DWORD *maxSubKeyLength, DWORD *maxClassLength, DWORD *values,
                                          DWORD *maxValueNameLength, DWORD *maxValueLength, DWORD *securityDescriptor,
                                          void *lastWriteTime);

namespace Registry {

// The longest key name and value name, in characters.
constexpr int kMaxKeyNameChars = 255;
constexpr int kMaxValueNameChars = 16383;

// Whether a text can be passed as a name or path: one holding a NUL would be read as ending there.
inline bool isValidName(const QString &text)
{
    return !text.contains(QChar(u'\0'));
}

// A text as the calls take it: its UTF-16 with the terminator that QString keeps after it.
inline const WCHAR *wide(const QString &text)
{
    return reinterpret_cast<const WCHAR *>(text.utf16());
}

// A text that a call returned, code unit by code unit (unlike QString::fromUtf16, which drops a
// leading byte-order mark).
inline QString fromWide(const WCHAR *text, qsizetype length)
{
    return QString(reinterpret_cast<const QChar *>(text), length);
}

// The database file: $NOX_REGISTRY when set, else registry.sqlite3 in $XDG_CONFIG_HOME/kavix (or
// ~/.config/kavix). It is created readable by its owner alone, as are the directories created for it.
NOX_PLATFORM_EXPORT QString databasePath();

// Makes every write below a root fail with ERROR_ACCESS_DENIED in this process (for tests).
NOX_PLATFORM_EXPORT void setReadOnly(HKEY root, bool readOnly);

// Closes the database and forgets every handle; the next call opens the database anew.
NOX_PLATFORM_EXPORT void reset();

// Makes the calls that the calling thread makes while it lives one transaction: stored together
// by commit(), with one flush to the disk instead of one per call, or not at all when it ends
// without commit() or commit() fails. Each call inside it still succeeds or fails alone (a failed
// call changes nothing). Other threads' calls wait for it meanwhile, and other processes' writes
// too: keep it to a few calls. Handles opened inside a batch that is not stored are closed with
// it, since their keys never came to be. A batch made inside another adds nothing: the outer one
// stores both. Make, use and end it on one thread.
class NOX_PLATFORM_EXPORT Batch
{
public:
    Batch();
    ~Batch();
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;

    // ERROR_SUCCESS when what the calls changed is stored (also when the batch could not begin:
    // each call was then stored alone and reported its own error), else the storage's error, and
    // nothing of the batch is stored. The batch ends here either way.
    LONG commit();

private:
    void rollback();
    bool fActive = false;
    bool fEnded = false;
    uintptr_t fLastHandle = 0;
};

} // namespace Registry

#endif
