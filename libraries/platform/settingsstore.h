// Persistent settings over the registry. A key "/a/b/c" under the search path "/Kavix" names the
// value "c" of the registry key Software\Kavix\a\b. Reads look in HKEY_CURRENT_USER, then in
// HKEY_LOCAL_MACHINE; writes go to HKEY_CURRENT_USER as strings, creating the key path.
#ifndef PLATFORM_SETTINGSSTORE_H
#define PLATFORM_SETTINGSSTORE_H

#include "platform/platformexport.h"

#include <QString>

class NOX_PLATFORM_EXPORT TSettingsStore
{
public:
    // The product folder below Software, written "/Kavix" or "Kavix".
    void insertSearchPath(const QString &path);

    // The stored text; the default (a null string unless given) when no root holds the value. An
    // empty stored text reads as an empty, not a null, string.
    QString readEntry(const QString &key, const QString &defaultValue = QString(), bool *found = nullptr) const;

    // Writes the text; false when it could not be written.
    bool writeEntry(const QString &key, const QString &value);

    // Deletes the value; false when there was none.
    bool removeEntry(const QString &key);

private:
    // The registry key path and value name of a settings key; false for a key that names no value,
    // or holds a NUL (which the registry would take as the end of the name).
    bool locate(const QString &key, QString *keyPath, QString *valueName) const;

    QString fSearchPath;
};

#endif
