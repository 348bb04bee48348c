// One key of the registry: a root (a predefined root or a parent key's handle), a path below it and
// an access mask, opened on demand. Every operation returns the registry's own error code. A name
// or path that holds a NUL is refused with ERROR_INVALID_PARAMETER, since the registry would read it
// only up to the NUL and reach another key or value.
#ifndef IO_NOXREGKEY_H
#define IO_NOXREGKEY_H

#include "io/noxioexport.h"

#include <QString>

#include "platform/winapi.h"

class NOX_IO_EXPORT TRegKey
{
public:
    TRegKey(HKEY root = HKEY_LOCAL_MACHINE, const QString &path = QString(), REGSAM access = KEY_ALL_ACCESS);
    virtual ~TRegKey();

    // Opens the key; an open key is kept unless reopen asks to close and open it again.
    LONG open(bool reopen = false);
    // Creates (or opens) the key with all access.
    LONG create();
    LONG close();
    bool isOpen() const { return fhKey != nullptr; }
    HKEY handle() const { return fhKey; }

    HKEY root() const { return fRoot; }
    QString path() const { return fPath; }
    // A new root forgets the path and the counts; a new path forgets the value count.
    void setRoot(HKEY root);
    void setPath(const QString &path);
    TRegKey &operator=(const QString &path);
    // Takes the other key's root and path, not its handle.
    TRegKey &operator=(const TRegKey &other);
    TRegKey(const TRegKey &) = delete;

    LONG readString(const QString &name, QString &value, int maxChars);
    LONG writeString(const QString &name, const QString &value);
    LONG readDword(const QString &name, DWORD &value);
    LONG writeDword(const QString &name, DWORD value);
    LONG readBinary(const QString &name, void *data, DWORD size);
    LONG writeBinary(const QString &name, const void *data, DWORD size);
    LONG deleteValue(const QString &name);
    // Deletes every value of the key: 0 when none is left, else the failure that stopped it.
    LONG deleteValues();
    LONG enumValue(int index, QString &name, DWORD *type, int maxChars);
    LONG enumSubKey(int index, QString &name, int maxChars);

    int valueCount() const { return fValueCount; }
    int subKeyCount() const { return fSubKeyCount; }
    DWORD longestValueName() const { return fLongestValueName; }
    DWORD longestValueData() const { return fLongestValueData; }

    // Open or create a subkey and attach key to it: its root becomes this key's handle. A handle
    // that key held before stays open (callers close key between uses).
    LONG openSubKey(const QString &name, TRegKey &key);
    LONG createSubKey(const QString &name, TRegKey &key);
    // Creates each level of a "\"-separated path below this key; key is left attached to the last
    // level (closed), its root the level above. The code of the first level's creation.
    LONG createPath(const QString &path, TRegKey &key);
    // Deletes the named subkey and everything below it; true when it is gone.
    bool deleteKey(const QString &name);
    // Deletes this key and everything below it; a root is never deleted. A failure on the way
    // (a key deleted meanwhile, a damaged store) leaves the key and what remains below it.
    void deleteTree();

private:
    enum Entries { Values, SubKeys };

    bool checkHandle(int line) const;
    void queryInfo();
    // Finishes an open or create: keeps the handle and, for a key not queried yet, its counts.
    LONG opened(LONG result);
    void attach(HKEY parent, HKEY handle, const QString &name);
    void noteWrite(const QString &name, DWORD bytes);
    // The name at index 0 of the values or subkeys, in a buffer sized from the key's information.
    LONG firstName(Entries entries, QString &name);
    LONG removeTree();

    int fValueCount = -1;
    int fSubKeyCount = -1;
    DWORD fLongestValueName = 0;
    DWORD fLongestValueData = 0;
    REGSAM fAccess;
    HKEY fhKey = nullptr;
    HKEY fRoot;
    QString fPath;
};

#endif
