// One plug-in library: its description, its file and its entry point.
#include "wizard/noxpluginlibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <exception>

#include "io/noxsystem.h"
#include "wizard/noxpluginmanager.h"
#include "xml/noxxml.h"

namespace {

// The extension of the file name of a path: the text after its last "."; null when it has none.
QString extensionOf(const QString &path)
{
    const QString fileName = QFileInfo(path).fileName();
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : fileName.mid(dot + 1);
}

// The file name up to its first ".".
QString baseNameOf(const QString &path)
{
    return QFileInfo(path).baseName();
}

QString libraryFileName(const QString &name)
{
    return QStringLiteral("qvz_%1.so").arg(name);
}

} // namespace

TNoxPluginLibrary::TNoxPluginLibrary(const QString &name, const QStringList &searchPaths)
    : QObject(nullptr), fName(name), fSearchPaths(searchPaths)
{}

TNoxPluginLibrary::~TNoxPluginLibrary()
{
    // Deleting the toolkit's object leaves the library loaded: it was loaded with the hint that
    // prevents unloading.
    delete fLibrary;
    delete fConfiguration;
}

bool TNoxPluginLibrary::isUsableName(const QString &text)
{
    if (text.isEmpty() || text.size() > 4096)
        return false;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c.isNull())
            return false;
    }
    return true;
}

bool TNoxPluginLibrary::isPluginName(const QString &text)
{
    return isUsableName(text) && !text.contains(QLatin1Char('/')) && !text.contains(QLatin1Char('\\'));
}

QString TNoxPluginLibrary::findFile(const QString &name, const QStringList &directories)
{
    if (name.isEmpty())
        return QString();
    if (QFileInfo(name).isAbsolute()) {
        const QFileInfo file(name);
        return file.isFile() ? file.canonicalFilePath() : QString();
    }
    for (const QString &directory : directories) {
        if (directory.isEmpty())
            continue;
        const QFileInfo file(QDir(directory), name);
        if (file.isFile())
            return file.canonicalFilePath();
    }
    return QString();
}

QFunctionPointer TNoxPluginLibrary::resolve(const char *symbol)
{
    if (!symbol || !isLoaded())
        return nullptr;
    return fLibrary->resolve(symbol);
}

bool TNoxPluginLibrary::unload()
{
    if (!isLoaded() || fInitialized)
        return false;
    return fLibrary->unload();
}

bool TNoxPluginLibrary::isLoaded() const
{
    return fLibrary && !fRefused && fLibrary->isLoaded();
}

QString TNoxPluginLibrary::library() const
{
    return fLibrary ? fLibrary->fileName() : QString();
}

void TNoxPluginLibrary::findConfiguration()
{
    const QString extension = extensionOf(fName);
    if (extension == QLatin1String("xml")) {
        fConfigurationPath = fName;
        qCDebug(noxTraceCategory).noquote()
            << QStringLiteral("  There is a configuration at: %1").arg(fConfigurationPath);
        readConfiguration();
    } else if (extension.isNull()) {
        fConfigurationPath = QStringLiteral("qvz_%1.xml").arg(fName);
        qCDebug(noxTraceCategory).noquote()
            << QStringLiteral("  looking for a configuration at: %1").arg(fConfigurationPath);
        readConfiguration();
    }
}

bool TNoxPluginLibrary::readConfiguration()
{
    // As given (relative to the working directory), then in each search path.
    QStringList candidates{fConfigurationPath};
    if (QFileInfo(fConfigurationPath).isRelative()) {
        for (const QString &directory : std::as_const(fSearchPaths)) {
            if (!directory.isEmpty())
                candidates.append(QDir(directory).absoluteFilePath(fConfigurationPath));
        }
    }
    QFile file;
    for (const QString &candidate : std::as_const(candidates)) {
        if (!QFileInfo(candidate).isFile())
            continue;
        file.setFileName(candidate);
        if (file.open(QIODevice::ReadOnly))
            break;
    }
    if (!file.isOpen())
        return false;
    const QFileInfo found(file.fileName());
    if (file.size() > MaxConfigurationSize) {
        qWarning("TNoxPluginLibrary: %s is larger than %lld bytes and is not read",
                 qPrintable(found.absoluteFilePath()), static_cast<long long>(MaxConfigurationSize));
        return false;
    }

    TNoxXmlElement root(nullptr, QString());
    QString message;
    if (!root.parse(&file, &message)) {
        qWarning("TNoxPluginLibrary: %s is not a valid description: %s", qPrintable(found.absoluteFilePath()),
                 qPrintable(message));
        return false;
    }
    TNoxXmlNode *node = root.takeFirst(QStringLiteral("plugin"));
    if (node->isNull())
        return false;
    if (node->nodeType() != NoxXmlTypeElement) {
        delete node;
        return false;
    }
    fConfiguration = static_cast<TNoxXmlElement *>(node);
    fConfigurationPath = found.absoluteFilePath();
    fConfigurationDir = found.absolutePath();
    qCDebug(noxTraceCategory).noquote() << QStringLiteral("  Found a configuration at: %1").arg(fConfigurationPath);

    const QString driver = fConfiguration->attribute(QStringLiteral("driver"));
    if (driver.isEmpty())
        return true;
    // The driver names a file beside the description: it must be a bare name.
    if (!isPluginName(driver) || driver == QLatin1String(".") || driver == QLatin1String("..")) {
        qWarning("TNoxPluginLibrary: the driver \"%s\" of %s is not a plug-in name", qPrintable(driver),
                 qPrintable(fConfigurationPath));
        fBadDriver = true;
        return true;
    }
    fDriver = driver;
    const QString fileName = libraryFileName(driver);
    QString path = findFile(fileName, {fConfigurationDir});
    if (!path.isEmpty()) {
        qCDebug(noxTraceCategory).noquote() << QStringLiteral("setting absolute path :%1").arg(path);
    } else if (!fApplicationPath.isEmpty()) {
        path = findFile(fileName, {fApplicationPath});
        if (!path.isEmpty())
            qCDebug(noxTraceCategory).noquote() << QStringLiteral("setting app path :%1").arg(path);
    }
    fFileName = path;
    fName = path.isEmpty() ? QDir(fConfigurationDir).absoluteFilePath(fileName) : path;
    qCDebug(noxTraceCategory).noquote() << QStringLiteral("Found driver :%1 at %2").arg(driver, fName);
    return true;
}

bool TNoxPluginLibrary::find()
{
    if (fSearched)
        return fFound;
    fSearched = true;
    qCDebug(noxTraceCategory).noquote() << QStringLiteral("loading lib:%1").arg(fName);

    if (!isUsableName(fName)) {
        fError = QStringLiteral("not a usable library name");
        return false;
    }
    const QString extension = extensionOf(fName);
    if (extension.isNull() && !isPluginName(fName)) {
        fError = QStringLiteral("a plug-in name contains no directory");
        return false;
    }
    findConfiguration();
    if (fBadDriver) {
        fError = QStringLiteral("the description names an unusable driver");
        return false;
    }

    if (!fDriver.isEmpty()) {
        // Found (or not) beside the description by readConfiguration().
    } else if (extension.isNull()) {
        // A plug-in name: qvz_<name>.so, beside its description first.
        const QString fileName = libraryFileName(fName);
        QStringList directories = fSearchPaths;
        if (!fConfigurationDir.isEmpty())
            directories.prepend(fConfigurationDir);
        else
            fName = QStringLiteral("qvz_%1").arg(fName);
        fFileName = findFile(fileName, directories);
    } else if (extension == QLatin1String("xml")) {
        // A description without driver describes the library of the same base name beside it.
        if (fConfiguration)
            fFileName = findFile(baseNameOf(fConfigurationPath) + QLatin1String(".so"), {fConfigurationDir});
    } else {
        // A library path: as given (relative to the working directory), then in each search path,
        // as a description is looked for.
        fFileName = findFile(fName, QStringList{QDir::currentPath()} + fSearchPaths);
    }
    if (fFileName.isEmpty()) {
        fError = QStringLiteral("no library file was found");
        return false;
    }
    fFound = true;
    return true;
}

bool TNoxPluginLibrary::load()
{
    if (fRefused)
        return false;
    if (fLibrary)
        return fLibrary->isLoaded() || fLibrary->load();
    if (!find())
        return false;

    fLibrary = new QLibrary(fFileName);
    // Plug-in code is never unmapped: objects made by the library may outlive every reference.
    // Every symbol is bound now: a library that needs a function nobody provides fails here, where
    // it is skipped, and not at its first call into that function, which would end the program.
    fLibrary->setLoadHints(QLibrary::PreventUnloadHint | QLibrary::ResolveAllSymbolsHint);
    if (!fLibrary->load()) {
        fError = fLibrary->errorString();
        return false;
    }
    // The toolkit goes on to other spellings when the exact file does not load; only that file
    // counts. The other file stays loaded (it may have other users) but is never used here.
    if (QFileInfo(fLibrary->fileName()).canonicalFilePath() != fFileName) {
        fError = QStringLiteral("the loader took %1 in place of the file").arg(fLibrary->fileName());
        fRefused = true;
        return false;
    }
    return true;
}

QStringList TNoxPluginLibrary::translations() const
{
    if (fConfiguration && !fDriver.isEmpty())
        return {baseNameOf(fConfigurationPath), QStringLiteral("qvz_%1").arg(fDriver)};
    return {baseNameOf(fFileName.isEmpty() ? fName : fFileName)};
}

bool TNoxPluginLibrary::init(TNoxPluginManager *manager)
{
    if (!isLoaded())
        return false;
    auto entry = reinterpret_cast<NoxPluginInitFunction>(resolve(InitSymbol));
    if (!entry) {
        qWarning("TNoxPluginLibrary: %s exports no %s", qPrintable(fFileName), InitSymbol);
        return false;
    }
    fInitialized = true;
    try {
        return entry(manager, fConfiguration);
    } catch (const std::exception &error) {
        qWarning("TNoxPluginLibrary: the entry point of %s failed: %s", qPrintable(fFileName), error.what());
    } catch (...) {
        qWarning("TNoxPluginLibrary: the entry point of %s failed", qPrintable(fFileName));
    }
    return false;
}
