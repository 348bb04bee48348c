/*
 * Implements MsiTransaction as a journal, fChanges, of created folders, created files and replaced
 * files. rollback walks that journal backwards. Paths below the root go through the crt_ functions
 * on fTree, and the staging folder is reached through its descriptor fStaging with the *at calls.
 * begin records the root's parents that it creates, so that rollback can remove them. commit drops
 * the journal and deletes the staging folder together with the files moved aside.
 */
#include "platform/msitransaction.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QtDebug>
#include <cerrno>
#include <cstring>

namespace {

QString systemError(int code)
{
    return QString::fromLocal8Bit(strerror(code));
}

} // namespace

MsiTransaction::MsiTransaction(const QString &root)
    : fRoot(QDir::cleanPath(root)), fRootPath(QFile::encodeName(fRoot))
{
    crt_tree_init(&fTree, fRootPath.constData());
}

MsiTransaction::~MsiTransaction()
{
    // A transaction that was begun but neither committed nor rolled back is undone here.
    if (fOpen)
        rollback();
    crt_tree_release(&fTree);
}

bool MsiTransaction::begin(QString *error)
{
    // The root's missing parents, from the root outwards.
    QStringList missing;
    // Walks up from the root while a path is missing. A dangling link counts as present, so
    // nothing is created over it. Example: root /a/b/c with only /a existing gives missing =
    // [/a/b, /a/b/c]. The walk stops at "/", whose parent is itself.
    for (QString path = fRoot; !QFileInfo::exists(path) && !QFileInfo(path).isSymLink();) {
        missing.prepend(path);
        QString parent = QFileInfo(path).path();
        if (parent == path)
            break;
        path = parent;
    }
    // Set before the folders are made, so that a failure partway still lets rollback remove the
    // parents already created.
    fOpen = true;
    for (const QString &path : missing) {
        if (mkdir(QFile::encodeName(path).constData(), 0777) != 0) {
            *error = QStringLiteral("Could not create the folder %1: %2.").arg(path, systemError(errno));
            return false;
        }
        fCreatedParents.append(path);
    }
    // mkdtemp replaces the XXXXXX in place. fStagingName keeps the name relative to the root, for
    // example ".kavix-install-a1B2c3".
    QByteArray pattern = fRootPath + "/.kavix-install-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        *error = QStringLiteral("Could not create a folder in %1: %2.").arg(fRoot, systemError(errno));
        return false;
    }
    fStagingName = pattern.mid(fRootPath.size() + 1);
    // O_NOFOLLOW makes this open fail on a link. The descriptor is what place(), stagedSize() and
    // removeStaging() use.
    fStaging = open(pattern.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fStaging < 0) {
        *error = QStringLiteral("Could not open the folder %1: %2.").arg(QFile::decodeName(pattern), systemError(errno));
        // The empty folder is removed here. fOpen stays true, so rollback still removes the
        // created parents, and removeStaging returns at once because fStaging < 0.
        rmdir(pattern.constData());
        fStagingName.clear();
        return false;
    }
    return true;
}

QString MsiTransaction::stagingPath() const
{
    return fRoot + u'/' + QFile::decodeName(fStagingName);
}

qint64 MsiTransaction::stagedSize(const QString &name) const
{
    struct stat status;
    // Gives 0 when there is no staging folder or no such file. A link reports its own size, not
    // its target's.
    if (fStaging < 0 || fstatat(fStaging, QFile::encodeName(name).constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    return status.st_size;
}

bool MsiTransaction::checkRelative(const QString &relative, QByteArray *path, QString *error) const
{
    *path = QFile::encodeName(relative);
    // Refuses an empty path and any path whose first component is the staging folder, such as
    // ".kavix-install-a1B2c3/x". It also refuses every path before begin and after commit or
    // rollback, when fStaging is -1.
    if (fStaging < 0 || path->isEmpty() || path->left(path->indexOf('/') < 0 ? path->size() : path->indexOf('/')) == fStagingName) {
        *error = QStringLiteral("The path %1 cannot be written.").arg(relative);
        return false;
    }
    return true;
}

bool MsiTransaction::makeFolders(const QString &relative, QString *error)
{
    QByteArray path;
    if (relative.isEmpty())
        return true;
    if (!checkRelative(relative, &path, error))
        return false;
    // Visits each prefix in turn: "a/b/c" gives "a", "a/b", then "a/b/c". Existing prefixes are
    // skipped. Created ones are journaled, so rollback removes them deepest first.
    for (qsizetype end = 0; end >= 0;) {
        end = path.indexOf('/', end + 1);
        QByteArray prefix = end < 0 ? path : path.left(end);
        if (crt_exists_below(&fTree, prefix.constData()))
            continue;
        if (crt_mkdir_below(&fTree, prefix.constData()) != 0) {
            *error = QStringLiteral("Could not create the folder %1/%2: %3.")
                         .arg(fRoot, QFile::decodeName(prefix), systemError(errno));
            return false;
        }
        fChanges.append(Change{Change::CreatedFolder, prefix, {}});
    }
    return true;
}

bool MsiTransaction::place(const QString &stagedName, const QString &relative, QString *error)
{
    QByteArray path;
    if (!checkRelative(relative, &path, error))
        return false;
    auto failed = [&](int code) {
        *error = QStringLiteral("Error writing to file %1/%2: %3. Verify that you have access to that folder.")
                     .arg(fRoot, relative, systemError(code));
        return false;
    };
    const char *leaf = nullptr;
    // leaf points into path at its last component.
    int folder = crt_parent_below(&fTree, path.constData(), &leaf);
    if (folder < 0)
        return failed(errno);
    struct stat status;
    if (fstatat(folder, leaf, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(status.st_mode))
            return failed(EISDIR);
        // Anything else there (a file, a link) is moved aside whole; a link is never followed.
        QByteArray aside = "replaced-" + QByteArray::number(++fAsideCount);
        if (renameat(folder, leaf, fStaging, aside.constData()) != 0)
            return failed(errno);
        fChanges.append(Change{Change::ReplacedFile, path, aside});
    } else if (errno != ENOENT) {
        return failed(errno);
    } else {
        fChanges.append(Change{Change::CreatedFile, path, {}});
    }
    // If this rename fails, the CreatedFile entry is dropped because nothing was made. A
    // ReplacedFile entry stays, so rollback moves the old file back.
    if (renameat(fStaging, QFile::encodeName(stagedName).constData(), folder, leaf) != 0) {
        int code = errno;
        if (fChanges.last().kind == Change::CreatedFile)
            fChanges.removeLast();
        return failed(code);
    }
    return true;
}

bool MsiTransaction::rollback(QStringList *leftovers)
{
    bool complete = true;
    // errno still holds the failed call's error, so this must run right after that call.
    auto leftover = [&](const QString &path) {
        complete = false;
        qWarning("Could not undo the change to %s: %s", qPrintable(path), strerror(errno));
        if (leftovers)
            leftovers->append(path);
    };
    // Newest first: files go before the folders that hold them, so those folders are empty when
    // rmdir reaches them.
    for (qsizetype i = fChanges.size() - 1; i >= 0; --i) {
        const Change &change = fChanges[i];
        const QString path = fRoot + u'/' + QFile::decodeName(change.relative);
        switch (change.kind) {
        case Change::CreatedFile:
            if (crt_unlink_below(&fTree, change.relative.constData()) != 0 && errno != ENOENT)
                leftover(path);
            break;
        case Change::ReplacedFile: {
            const char *leaf = nullptr;
            int folder = crt_parent_below(&fTree, change.relative.constData(), &leaf);
            // renameat replaces the placed file with the one moved aside.
            if (folder < 0 || renameat(fStaging, change.aside.constData(), folder, leaf) != 0)
                leftover(path);
            break;
        }
        case Change::CreatedFolder:
            // A folder that has gained files of someone else's since stays, with them.
            if (crt_rmdir_below(&fTree, change.relative.constData()) != 0 && errno != ENOENT && errno != ENOTEMPTY)
                leftover(path);
            break;
        }
    }
    fChanges.clear();
    // Runs before crt_tree_release because removeStaging removes the staging folder through fTree.
    removeStaging();
    crt_tree_release(&fTree);
    // fCreatedParents runs outermost first, so this walks innermost first: /a/b/c, then /a/b. A
    // folder that is not empty stays and is reported.
    for (qsizetype i = fCreatedParents.size() - 1; i >= 0; --i) {
        if (rmdir(QFile::encodeName(fCreatedParents[i]).constData()) != 0)
            leftover(fCreatedParents[i]);
    }
    fCreatedParents.clear();
    fOpen = false;
    return complete;
}

void MsiTransaction::commit()
{
    // With the journal empty, the destructor undoes nothing. The root's created parents are kept.
    fChanges.clear();
    fCreatedParents.clear();
    removeStaging();
    fOpen = false;
}

void MsiTransaction::removeStaging()
{
    if (fStaging < 0)
        return;
    // The staging folder holds plain files only, all named by this transaction or its extraction.
    if (DIR *entries = fdopendir(dup(fStaging))) {
        while (dirent *entry = readdir(entries)) {
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                unlinkat(fStaging, entry->d_name, 0);
        }
        closedir(entries);
    }
    close(fStaging);
    fStaging = -1;
    if (crt_rmdir_below(&fTree, fStagingName.constData()) != 0)
        qWarning("Could not remove %s: %s", qPrintable(stagingPath()), strerror(errno));
    fStagingName.clear();
}
