// Finds and loads the plug-in libraries of one plug-in manager: the plug-in directories, the list
// of what to load (command line or directory search) and the libraries whose entry point
// registered plug-ins, which it keeps for its own life.
//
// Call rebuildPaths() before buildList() or a directory search sees no directory; load() does both
// itself. Loading needs the manager given at construction: the entry points register with it, and
// its loadTranslation() loads each library's catalogues first. Delete the loader before the
// manager's plug-ins are gone only when their code is no longer needed: deleting it never unmaps
// a library (TNoxPluginLibrary).
#ifndef WIZARD_NOXPLUGINLOADER_H
#define WIZARD_NOXPLUGINLOADER_H

#include "wizard/noxwizardexport.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

class TNoxPluginLibrary;
class TNoxPluginManager;

class NOX_WIZARD_EXPORT TNoxPluginLoader
{
public:
    explicit TNoxPluginLoader(TNoxPluginManager *manager);
    // Deletes the kept library objects; their code stays mapped.
    ~TNoxPluginLoader();

    TNoxPluginLoader(const TNoxPluginLoader &) = delete;
    TNoxPluginLoader &operator=(const TNoxPluginLoader &) = delete;

    // Rebuilds the plug-in directories and returns their count: the usable items of the global list
    // entry "PluginPaths", ".", "lib", "../lib", the toolkit's library paths and the manager's
    // application directory, in that order.
    int rebuildPaths();
    // Fills list with what to load and returns its count. The manager's plain command-line
    // arguments (usable ones, in order, without repeats) when there are any; else a list that is
    // not empty stays as it is; else the directory search: for every readable regular file
    // "qvz_<name>.so" or "qvz_<name>.xml" of each plug-in directory, in directory order and within a
    // directory by file name ignoring case, the name and the file's absolute path, once per name.
    int buildList(QStringList &list) const;
    // rebuildPaths(), buildList() and each item tried as a library, as
    // TNoxPluginManager::loadPlugins() describes. True when this call kept a library.
    bool load();

    const QMap<QString, TNoxPluginLibrary *> &libraries() const { return fLibraries; }
    // The plug-in directories of the last rebuildPaths().
    const QStringList &paths() const { return fPaths; }

private:
    // The item, or the path stored for a bare plug-in name in the settings store.
    static QString storedPath(const QString &item);
    // Loads one library and runs its entry point once per file; true when it was kept.
    bool loadOne(const QString &path);

    TNoxPluginManager *fManager;
    QStringList fPaths;
    // Kept libraries by canonical file path.
    QMap<QString, TNoxPluginLibrary *> fLibraries;
    // Canonical paths of the library files whose entry point was called, kept or not.
    QSet<QString> fInitialized;
};

#endif
