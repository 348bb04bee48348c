// One plug-in library: a shared library qvz_<name>.so that exports the entry point
// "nox_plugin_init", optionally described by an XML file qvz_<name>.xml whose top-level element
// "plugin" is handed to the entry point. The attribute "driver" of that element, when set, names
// the library file qvz_<driver>.so that sits beside the description.
//
// A library is created from a plug-in name ("a"), a description path (".../qvz_a.xml") or a
// library path (".../qvz_a.so"), together with the directories where relative names are looked
// for. The library never relies on the dynamic loader's or the toolkit's own search: it finds the
// file itself and hands the loader its canonical absolute path, which is also its key, so that one
// file reached under several spellings is recognised as one library. Where the file is looked for:
//   name "a":          description qvz_a.xml as given, then in the search paths; the library is
//                      qvz_<driver>.so beside the description (else in the application directory)
//                      when the description names a driver, else qvz_a.so beside the description
//                      or, without one, in the search paths;
//   ".../qvz_a.xml":   that description (as given, then in the search paths); its driver's library
//                      as above, else qvz_a.so beside it;
//   ".../qvz_a.so":    that file as given, then in the search paths; it has no description.
//
// Plug-in code stays mapped for the life of the process: objects made by an entry point (registered
// plug-ins, but also refused ones and anything else it created) run code of the library, and any
// other loader of the same file shares the toolkit's handle with this one. The library is loaded
// so that the dynamic loader never unmaps it, deleting this object leaves it loaded, and once the
// entry point has run unload() refuses.
//
// Every symbol of the library is bound when it is loaded: a library that calls a function which
// neither it nor the libraries it names provide (built against another version of the framework,
// say) does not load, and the manager reports it with "Failed to load" and goes on with the next.
#ifndef WIZARD_NOXPLUGINLIBRARY_H
#define WIZARD_NOXPLUGINLIBRARY_H

#include "wizard/noxwizardexport.h"

#include <QLibrary>
#include <QObject>
#include <QString>
#include <QStringList>

class TNoxPluginManager;
class TNoxXmlElement;

// The entry point of a plug-in library. It gets the manager and the "plugin" element of the
// description (null when the library has none; owned by the library object, valid while the manager
// keeps the library), constructs its plug-ins with the manager, which registers them, and answers
// true when it set itself up.
using NoxPluginInitFunction = bool (*)(TNoxPluginManager *manager, TNoxXmlElement *configuration);

// Declares a symbol of a plug-in library that the framework (or a test) looks up by name.
#define NOX_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

class NOX_WIZARD_EXPORT TNoxPluginLibrary : public QObject
{
    Q_OBJECT

public:
    // The name of the entry point.
    static constexpr const char *InitSymbol = "nox_plugin_init";
    // Largest description file that is read.
    static constexpr qint64 MaxConfigurationSize = 1 << 20;

    // name: a plug-in name, a description path or a library path. searchPaths: directories, in
    // order, where relative names are looked for (relative directories count from the working
    // directory).
    explicit TNoxPluginLibrary(const QString &name, const QStringList &searchPaths = QStringList());
    // Deletes the description element; the library stays loaded (see above).
    ~TNoxPluginLibrary() override;

    TNoxPluginLibrary(const TNoxPluginLibrary &) = delete;
    TNoxPluginLibrary &operator=(const TNoxPluginLibrary &) = delete;

    // The library's symbol; null without a loaded library.
    virtual QFunctionPointer resolve(const char *symbol);
    // find(), then loads the file found, binding all its symbols. Calling it again only retries that
    // file. False when find() fails or the loader refuses the file (errorString() says why, for
    // instance the symbol that nothing provides).
    virtual bool load();
    // The toolkit's unload: it unloads the file for every loader of it in the process, so it is
    // meant for a library that nobody else uses. False without a loaded library and once the entry
    // point has run.
    virtual bool unload();

    // Finds the description and the library file without loading anything; the search runs once.
    // False when the name is not usable, the description names an unusable driver or no file is
    // found.
    bool find();

    // Whether the library is loaded; false without one.
    bool isLoaded() const;
    // Deleting the object never unloads the library: always false, and setting it changes nothing.
    bool autoUnload() const { return false; }
    void setAutoUnload(bool) {}
    // The file handed to the loader.
    QString library() const;

    // The "plugin" element of the description; null when there is none.
    TNoxXmlElement *configuration() const { return fConfiguration; }
    // The name or path given, replaced by "qvz_<name>" when a plug-in name has no description, and
    // by the driver's library path when the description names one.
    QString name() const { return fName; }
    // The description file looked for or read.
    QString configurationPath() const { return fConfigurationPath; }
    // The canonical absolute path of the library file once load() has found it, else empty.
    QString fileName() const { return fFileName; }
    // What identifies the library: its canonical file path (empty before the file is found).
    QString key() const { return fFileName; }
    QStringList searchPaths() const { return fSearchPaths; }
    // Where a driver's library is looked for when it is not beside its description.
    void setApplicationPath(const QString &path) { fApplicationPath = path; }
    // Why the last load() failed.
    QString errorString() const { return fError; }

    // Translation modules: with a driver, the description's base name and "qvz_<driver>"; otherwise
    // the base name of the library file (of the name while no file is known).
    QStringList translations() const;
    // Calls the entry point with the manager and the description; false when the library is not
    // loaded, exports no entry point, or the entry point answers false or throws. A missing entry
    // point and an exception are warned about; plug-ins that the entry point registered before it
    // threw stay registered.
    bool init(TNoxPluginManager *manager);
    // Whether init() has called the entry point.
    bool initialized() const { return fInitialized; }

    // Whether a text read from outside (command line, settings, file, directory) can serve as a
    // plug-in name or path: not empty, at most 4096 characters, no control characters.
    static bool isUsableName(const QString &text);
    // Whether a text is a bare plug-in name: usable and without a directory separator.
    static bool isPluginName(const QString &text);

private:
    // Decides from the name whether there is a description and reads it.
    void findConfiguration();
    // Opens the description (as given, then in each search path), takes its "plugin" element and
    // applies its driver. False when none is found or it has no "plugin" element.
    bool readConfiguration();
    // The first existing regular file of that name: an absolute name as it is, a relative one in
    // the given directories in order. Canonical; empty when there is none.
    static QString findFile(const QString &name, const QStringList &directories);

    QLibrary *fLibrary = nullptr;
    TNoxXmlElement *fConfiguration = nullptr;
    QString fName;
    QString fConfigurationPath;
    // Directory of the description that was read (absolute), else empty.
    QString fConfigurationDir;
    QString fDriver;
    QString fFileName;
    QString fApplicationPath;
    QString fError;
    QStringList fSearchPaths;
    bool fInitialized = false;
    // find() has run its search; fFound is its answer.
    bool fSearched = false;
    bool fFound = false;
    // The toolkit loaded some other file than the one found.
    bool fRefused = false;
    // The description names a driver that cannot be used: the library is not loaded.
    bool fBadDriver = false;
};

#endif
