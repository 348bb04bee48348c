/*
 * Represents files as a path, a type and an enabled flag, whose comment and disabled state are
 * kept in global entries under a key derived from the absolute path. Lists hold each absolute path
 * at most once, either sorted or in insertion order. Locators search the App Paths registry key
 * and PATH for a program and add each new find to a target list, tagging executables with a
 * process type and text. noxAppPath uses such a search as its fallback when the kernel cannot name
 * the running file.
 */
#include "core/noxfile.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

#include "core/noxpluginbase.h"
#include "io/noxprocess.h"
#include "io/noxregkey.h"
#include "io/noxsystem.h"
#include "platform/kernel.h"

// ---- TNoxFile ----

TNoxFile::TNoxFile(const QString &path, int type, bool enabled) : fType(type), fEnabled(enabled)
{
    // setPath reads the stored entries: a path once disabled stays disabled even when enabled is
    // passed true. A stored comment is taken only because fComment is still empty here.
    setPath(path);
}

TNoxFile::~TNoxFile() = default;

QString TNoxFile::absPath() const
{
    return QFileInfo(fPath).absoluteFilePath();
}

QString TNoxFile::baseName() const
{
    return QFileInfo(fPath).baseName();
}

QString TNoxFile::extension() const
{
    return QFileInfo(fPath).completeSuffix();
}

QString TNoxFile::settingsKey() const
{
    // Example: "/opt/app/setup.cfg" becomes "_opt_app_setup_cfg". "/x/a.b" and "/x/a_b" therefore
    // share one key and one comment.
    static const QRegularExpression separators(QStringLiteral("[\\\\/.;:]"));
    return absPath().replace(separators, QStringLiteral("_"));
}

void TNoxFile::setPath(const QString &path)
{
    fPath = path;
    QString key = settingsKey();
    // This only turns the flag off; a stored 0 or a missing entry leaves the constructor's value.
    if (TNoxPluginBase::readGlobalBoolEntry(key + QStringLiteral("_disable")))
        fEnabled = false;
    // A comment already held is kept when the path changes, so the new path's stored comment is
    // not read.
    if (fComment.isEmpty())
        fComment = TNoxPluginBase::readGlobalEntry(key + QStringLiteral("_comment"));
}

void TNoxFile::setComment(const QString &comment)
{
    fComment = comment;
    // Stored under the key that setPath reads, so any later TNoxFile of this path picks the
    // comment up.
    TNoxPluginBase::writeGlobalEntry(settingsKey() + QStringLiteral("_comment"), comment, true);
}

void TNoxFile::setEnabled(bool enabled)
{
    fEnabled = enabled;
    // Stored as 0 or 1 and read back as a bool by setPath, so enabling clears the disable for
    // later files of this path.
    TNoxPluginBase::writeGlobalNumEntry(settingsKey() + QStringLiteral("_disable"), enabled ? 0 : 1, true);
}

// ---- TNoxExecutable ----

TNoxExecutable::TNoxExecutable(const QString &path) : TNoxFile(path, DefaultType, true) {}

TNoxProcess *TNoxExecutable::createProcess(QObject *parent)
{
    // Without a set process type the base name chooses the factory: "/usr/bin/make.sh" gives
    // "make".
    TNoxProcessFactory factory = TNoxProcess::processFactory(fProcessType.isEmpty() ? baseName() : fProcessType);
    return factory(absPath(), parent);
}

// ---- lists ----

TNoxFileList::TNoxFileList(QObject *parent, const char *name) : QObject(parent)
{
    if (name)
        setObjectName(QString::fromUtf8(name));
}

TNoxFileList::TNoxFileList(bool sorted, QObject *parent, const char *name) : TNoxFileList(parent, name)
{
    fSorted = sorted;
}

bool TNoxFileList::lessThan(const TNoxFile *a, const TNoxFile *b)
{
    // Files are ordered by type, then by base name, then by absolute path; insert refuses equal
    // paths, so no two listed files tie.
    if (a->type() != b->type())
        return a->type() < b->type();
    if (a->baseName() != b->baseName())
        return a->baseName() < b->baseName();
    return a->absPath() < b->absPath();
}

bool TNoxFileList::insert(TNoxFile *file)
{
    // Paths are compared as the file system does: with case.
    QString key = file->absPath();
    // A duplicate leaves the list unchanged and the caller still owns the file.
    if (fIndex.contains(key))
        return false;
    fIndex.insert(key, file);
    // upper_bound places a new file after any that compare equal, which keeps the list sorted;
    // unsorted lists keep insertion order.
    if (fSorted)
        QList::insert(std::upper_bound(begin(), end(), file, lessThan), file);
    else
        append(file);
    return true;
}

TNoxFile *TNoxFileList::add(const QString &path)
{
    auto *file = new TNoxFile(path, TNoxFile::DefaultType, true);
    // For a path already listed the new object is freed and null is returned.
    if (!insert(file)) {
        delete file;
        return nullptr;
    }
    return file;
}

TNoxFile *TNoxExecutableList::add(const QString &path)
{
    auto *file = new TNoxExecutable(path);
    if (!insert(file)) {
        delete file;
        return nullptr;
    }
    return file;
}

// ---- locators ----

TNoxFileLocator::TNoxFileLocator(TNoxFileList *target, QObject *parent, const char *name)
    : QObject(parent), fTarget(target)
{
    if (name)
        setObjectName(QString::fromUtf8(name));
}

// The base hook does nothing; subclasses act on each newly added file.
void TNoxFileLocator::found(TNoxFile *) {}

void TNoxFileLocator::addFound(const QString &path)
{
    // found() runs only for files the list actually added, not for paths already in it.
    if (TNoxFile *file = fTarget->add(path))
        found(file);
}

TNoxExecutableLocator::TNoxExecutableLocator(TNoxFileList *target, const QString &program, QObject *parent,
                                             const char *name)
    : TNoxFileLocator(target, parent, name), fName(program)
{}

void TNoxExecutableLocator::setProgram(const QString &name, const QString &processType, const QString &text)
{
    fName = name;
    fProcessType = processType;
    fText = text;
}

void TNoxExecutableLocator::found(TNoxFile *file)
{
    // The target may be a plain TNoxFileList, whose add makes plain files; those get no process
    // type or text.
    auto *executable = dynamic_cast<TNoxExecutable *>(file);
    if (!executable)
        return;
    if (!fProcessType.isEmpty())
        executable->setProcessType(fProcessType);
    if (!fText.isEmpty())
        executable->setExecutableText(fText);
}

void TNoxExecutableLocator::searchAppPaths(const QStringList &suffixes)
{
    TRegKey appPaths(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths"),
                     KEY_ALL_ACCESS);
    if (appPaths.open() != ERROR_SUCCESS)
        return;
    for (const QString &suffix : suffixes) {
        TRegKey program(nullptr, QString(), KEY_ALL_ACCESS);
        // Each suffix names a subkey, the last, empty one the bare name. The subkey's default
        // value holds the path, read up to 260 characters.
        if (appPaths.openSubKey(fName + suffix, program) != ERROR_SUCCESS)
            continue;
        QString path;
        if (program.readString(QString(), path, 260) == ERROR_SUCCESS && !path.isEmpty())
            addFound(QFileInfo(path).absoluteFilePath());
    }
}

void TNoxExecutableLocator::search()
{
    // The trailing "|" gives an empty suffix, so the bare name is tried after the extensions.
    static const QStringList suffixes = QStringLiteral(".exe|.com|.cmd|.bat|.pl|").split(u'|', Qt::KeepEmptyParts);
    if (fName.isEmpty())
        return;
    if (fUseAppPaths)
        searchAppPaths(suffixes);
    // PATH is read once and kept in fSearchPath for later searches.
    if (fSearchPath.isEmpty())
        fSearchPath = qEnvironmentVariable("PATH");
    // Split on ':' keeping empty parts: "/bin::/usr/bin" yields "/bin", "" and "/usr/bin".
    for (const QString &directory : fSearchPath.split(u':', Qt::KeepEmptyParts)) {
        qCDebug(noxTraceCategory).noquote() << QStringLiteral("Location: %1").arg(directory);
        // An empty entry is the current directory.
        QDir dir(directory.isEmpty() ? QDir::currentPath() : directory);
        for (const QString &suffix : suffixes) {
            QFileInfo candidate(dir.filePath(fName + suffix));
            qCDebug(noxTraceCategory).noquote() << QStringLiteral("Path: %1").arg(candidate.filePath());
            // A link is followed to the end of its chain: the real file is what runs.
            if (candidate.isSymLink())
                candidate = QFileInfo(candidate.canonicalFilePath());
            // Every directory and suffix is tried, so several matches may be added in search
            // order; repeats are refused by the list.
            if (candidate.isFile() && candidate.isExecutable())
                addFound(candidate.absoluteFilePath());
        }
    }
}

// ---- the application directory ----

QString noxAppPath()
{
    // Function-local static shared by every caller in the process.
    static QString appPath;
    if (!appPath.isEmpty())
        return appPath;
    // The real file that runs: started through a link, the application is where the file is,
    // since its catalogues, plug-ins and root path lie beside it and not beside the link.
    const QFileInfo executable(Kernel::executablePath());
    qCDebug(noxTraceCategory).noquote()
        << QStringLiteral("noxAppPath: checking Existence %1").arg(executable.filePath());
    if (executable.isFile()) {
        appPath = executable.absolutePath();
    } else {
        // The kernel cannot tell, and argument 0 is a bare name (a path would have been taken
        // above): the program was found along PATH, so it is looked for there again.
        const QString argument0 = Kernel::commandLine().value(0);
        if (!argument0.isEmpty() && !argument0.contains(u'/')) {
            TNoxExecutableList list;
            TNoxExecutableLocator locator(&list, argument0);
            locator.search();
            // The first match in search order wins.
            if (!list.isEmpty())
                appPath = QFileInfo(list.first()->absPath()).absolutePath();
            // The list does not delete its files, so they are freed here before it goes out of
            // scope.
            qDeleteAll(list);
        }
    }
    // Only a found directory is kept: a failed search is tried again at the next call.
    if (!appPath.isEmpty())
        qCDebug(noxTraceCategory).noquote() << QStringLiteral("found directory: %1").arg(appPath);
    return appPath;
}
