// Plug-in directories, the list of plug-ins to load and the loading itself.
#include "wizard/noxpluginloader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <memory>

#include "io/noxsystem.h"
#include "platform/settingsstore.h"
#include "wizard/noxpluginlibrary.h"
#include "wizard/noxpluginmanager.h"

// The manager is not owned; rebuildPaths(), buildList() and loadOne() read its arguments,
// application path and plug-in count, so it must stay valid while the loader is used.
TNoxPluginLoader::TNoxPluginLoader(TNoxPluginManager *manager) : fManager(manager) {}

TNoxPluginLoader::~TNoxPluginLoader()
{
    qDeleteAll(fLibraries);
}

int TNoxPluginLoader::rebuildPaths()
{
    // Cleared first, so each call reflects the current settings; an unusable configured entry is
    // warned about and dropped rather than failing the rebuild.
    fPaths.clear();
    const QStringList configured = TNoxPluginBase::readGlobalListEntry(QStringLiteral("PluginPaths"));
    for (const QString &path : configured) {
        if (TNoxPluginLibrary::isUsableName(path))
            fPaths.append(path);
        else
            qWarning("TNoxPluginManager: the plug-in path \"%s\" is not usable", qPrintable(path));
    }
    // These relative directories count from the working directory when a library looks in them.
    fPaths << QStringLiteral(".") << QStringLiteral("lib") << QStringLiteral("../lib");
    fPaths += QCoreApplication::libraryPaths();
    // Appended last; loadOne() also hands this directory to each library as the fallback for a
    // driver not found beside its description.
    const QString application = fManager->applicationPath();
    if (!application.isEmpty())
        fPaths.append(application);
    qCDebug(noxTraceCategory).noquote() << QStringLiteral("PluginPaths: %1").arg(fPaths.join(QLatin1Char(':')));
    return int(fPaths.size());
}

int TNoxPluginLoader::buildList(QStringList &list) const
{
    const TNoxArguments &arguments = fManager->arguments();
    QStringList names;
    for (int i = 0; i < arguments.count(); ++i) {
        const QString name = arguments.argument(i);
        if (!TNoxPluginLibrary::isUsableName(name)) {
            qWarning("TNoxPluginManager: the argument \"%s\" is not a plug-in name or path", qPrintable(name));
            continue;
        }
        // Repeats are dropped keeping first order: arguments "a", "a", "b" give ["a", "b"] and a
        // count of 2.
        if (!names.contains(name))
            names.append(name);
    }
    if (!names.isEmpty()) {
        // Command-line names replace whatever the caller put in list.
        list = names;
        return int(list.size());
    }
    if (!list.isEmpty())
        return int(list.size());

    // For "qvz_net.xml" the second group is "net"; the greedy group makes "qvz_a.b.so" give "a.b".
    static const QRegularExpression pattern(QStringLiteral("(,*)qvz_(.+)\\.(so|xml)"));
    for (const QString &path : fPaths) {
        qCDebug(noxTraceCategory).noquote() << QStringLiteral("buildPluginList: Looking for plugins in %1").arg(path);
        QDir directory(path, QStringLiteral("qvz_*.so qvz_*.xml"), QDir::Name | QDir::IgnoreCase,
                       QDir::Files | QDir::Readable | QDir::NoSymLinks);
        const QFileInfoList files = directory.entryInfoList();
        if (files.isEmpty())
            continue;
        qCDebug(noxTraceCategory).noquote() << QStringLiteral("buildPluginList: directory is not empty");
        for (const QFileInfo &file : files) {
            qCDebug(noxTraceCategory).noquote()
                << QStringLiteral("buildPluginList: considering %1").arg(file.fileName());
            const QRegularExpressionMatch match = pattern.match(file.fileName());
            if (!match.hasMatch())
                continue;
            const QString name = match.captured(2);
            // Skips a name seen in an earlier directory or earlier in this one: with qvz_a.so and
            // qvz_a.xml side by side, the sort puts the .so first, so the .xml is ignored.
            if (!TNoxPluginLibrary::isPluginName(name) || list.contains(name))
                continue;
            // Both entries are tried by load(); when the name and the path reach the same file,
            // loadOne() refuses the second through fInitialized.
            list << name << file.absoluteFilePath();
        }
    }
    return int(list.size());
}

bool TNoxPluginLoader::load()
{
    rebuildPaths();
    QStringList list;
    buildList(list);
    qCDebug(noxTraceCategory).noquote() << QStringLiteral("Plugins:     %1").arg(list.join(QLatin1Char(' ')));

    bool kept = false;
    for (const QString &item : std::as_const(list)) {
        const QString path = storedPath(item);
        qCDebug(noxTraceCategory).noquote() << QStringLiteral("Library: %1").arg(path);
        // loadOne() stays on the left so it runs for every item even after one was kept.
        kept = loadOne(path) || kept;
    }
    return kept;
}

QString TNoxPluginLoader::storedPath(const QString &item)
{
    // Only a bare name has a setting of its own: a path would address some other key.
    if (!TNoxPluginLibrary::isPluginName(item))
        return item;
    TSettingsStore settings;
    settings.insertSearchPath(QStringLiteral("Kavix"));
    bool found = false;
    const QString stored = settings.readEntry(QStringLiteral("/tarvo/plugins/%1/path").arg(item), QString(), &found);
    // A stored value that is found but unusable falls back to the item itself, with a warning.
    if (found && TNoxPluginLibrary::isUsableName(stored))
        return stored;
    if (found)
        qWarning("TNoxPluginManager: the stored path of the plug-in %s is not usable", qPrintable(item));
    return item;
}

bool TNoxPluginLoader::loadOne(const QString &path)
{
    // Uses the directories of the last rebuildPaths(), so calling this before it searches nothing.
    auto library = std::make_unique<TNoxPluginLibrary>(path, fPaths);
    library->setApplicationPath(fManager->applicationPath());
    // A file whose entry point ran already, under this or another spelling, is not loaded again.
    if (library->find() && fInitialized.contains(library->key())) {
        qCDebug(noxTraceCategory).noquote() << QStringLiteral("  %1 is loaded already").arg(library->key());
        return false;
    }
    if (!library->load()) {
        library->unload();
        qWarning("Failed to load %s from %s", qPrintable(path), qPrintable(fPaths.join(QLatin1Char(':'))));
        qCDebug(noxTraceCategory).noquote() << QStringLiteral("  %1").arg(library->errorString());
        return false;
    }

    const int before = fManager->pluginCount();
    const QString key = library->key();
    qCDebug(noxTraceCategory).noquote() << QStringLiteral("New Library: %1").arg(key);
    // Catalogues are loaded before init() so they are present while the entry point runs.
    const QStringList modules = library->translations();
    for (const QString &module : modules)
        fManager->loadTranslation(module);
    // Recorded before the entry point runs, so a library that fails or registers nothing is still
    // never run again under another spelling.
    fInitialized.insert(key);
    library->init(fManager);
    // Kept only if the count grew: 3 before and 3 after means the unique_ptr deletes the object
    // here, though its code stays mapped.
    if (fManager->pluginCount() <= before)
        return false;
    fLibraries.insert(key, library.release());
    return true;
}
