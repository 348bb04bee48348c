#include "installer/msitransaction.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QtDebug>
#include <cerrno>
#include <cstring>

#include "installer/msikillpoint.h"
#include "installer/msipending.h"

namespace {

// Messages for the user, translated in the context "MsiTransaction".
struct Text
{
    Q_DECLARE_TR_FUNCTIONS(MsiTransaction)
};

constexpr char kStagingPrefix[] = ".kavix-install-";
constexpr int kStagingRandomChars = 6;
constexpr char kJournalName[] = "journal";
constexpr char kAsidePrefix[] = "replaced-";
constexpr char kPartPrefix[] = "part-";
const QByteArray kTreeName = QByteArrayLiteral("tree");
constexpr qsizetype kStagedPerPart = 1024;

QString systemError(int code)
{
    return QString::fromLocal8Bit(strerror(code));
}

// Renames without replacing what is at the target (EEXIST then). File systems without the flag get
// a look first, which leaves a moment's race but never follows a link.
int renameNoReplace(int fromFolder, const char *from, int toFolder, const char *to)
{
    if (renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    struct stat status;
    if (fstatat(toFolder, to, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return renameat(fromFolder, from, toFolder, to);
}

// A prefix followed by a decimal number: the names that a transaction gives in its staging folder.
bool isNumberedName(const QByteArray &name, const char *prefix)
{
    const qsizetype length = qsizetype(strlen(prefix));
    if (!name.startsWith(prefix) || name.size() == length || name.size() > 40)
        return false;
    for (char c : name.mid(length)) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

bool isAsideName(const QByteArray &name)
{
    return isNumberedName(name, kAsidePrefix);
}

// Removes every file in the folder; anything else stays.
void emptyFolder(int folder)
{
    if (DIR *entries = fdopendir(dup(folder))) {
        while (dirent *entry = readdir(entries)) {
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                unlinkat(folder, entry->d_name, 0);
        }
        closedir(entries);
    }
}

// Removes the folder below parent with everything in it, reached through descriptors and
// following no link: a link is removed itself.
void removeTree(int parent, const char *name)
{
    const int folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0) {
        if (DIR *entries = fdopendir(folder)) {
            while (dirent *entry = readdir(entries)) {
                if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
                    continue;
                if (unlinkat(folder, entry->d_name, 0) != 0 && errno == EISDIR)
                    removeTree(folder, entry->d_name);
            }
            closedir(entries);
        } else {
            close(folder);
        }
    }
    unlinkat(parent, name, AT_REMOVEDIR);
}

// A path below the root as the journal may name it: plain names only, none of them empty, "." or
// "..", so that no record reaches above the root.
bool isPlainPath(const QByteArray &path)
{
    if (path.isEmpty() || path.size() > PATH_MAX || path.contains('\0'))
        return false;
    for (const QByteArray &name : path.split('/')) {
        if (name.isEmpty() || name == "." || name == "..")
            return false;
    }
    return true;
}

QByteArray randomStagingName()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray name(kStagingPrefix);
    for (int i = 0; i < kStagingRandomChars; ++i)
        name += alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet - 1))];
    return name;
}

// Whether the root of an interrupted run can be reached: it is there, or the folder above the
// ones that the run was to create is (then the run never made its folders, or they went since).
// A volume that is absent, or a folder that cannot be read, leaves the root out of reach.
bool isReachable(const QString &root, int createdLevels, QString *error)
{
    QString path = root;
    for (int level = 0;; ++level, path = QFileInfo(path).path()) {
        struct stat status;
        const QByteArray name = QFile::encodeName(path);
        // The root itself must be a folder that can be looked into, else its staging folder
        // would seem missing.
        if (stat(name.constData(), &status) == 0 &&
            (level > 0 || !S_ISDIR(status.st_mode) || access(name.constData(), R_OK | X_OK) == 0))
            return true;
        if ((errno != ENOENT && errno != ENOTDIR) || level >= createdLevels) {
            *error = Text::tr("The folder %1 cannot be reached: %2.").arg(path, systemError(errno));
            return false;
        }
    }
}

} // namespace

MsiTransaction::Identity MsiTransaction::Identity::of(const struct stat &status)
{
    return Identity{status.st_ino, status.st_size, qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
}

QByteArray MsiTransaction::Identity::text() const
{
    return QByteArray::number(qulonglong(inode)) + ',' + QByteArray::number(qint64(size)) + ',' +
           QByteArray::number(modifiedNs);
}

bool MsiTransaction::Identity::parse(const QByteArray &text, Identity *identity)
{
    const QList<QByteArray> fields = text.split(',');
    bool inode = false, size = false, modified = false;
    if (fields.size() != 3)
        return false;
    identity->inode = ino_t(fields[0].toULongLong(&inode));
    identity->size = off_t(fields[1].toLongLong(&size));
    identity->modifiedNs = fields[2].toLongLong(&modified);
    return inode && size && modified;
}

MsiTransaction::MsiTransaction(const QString &root) : fRoot(QDir::cleanPath(root)), fRootPath(QFile::encodeName(fRoot))
{
    crt_tree_init(&fTree, fRootPath.constData());
}

MsiTransaction::~MsiTransaction()
{
    if (fOpen)
        rollback();
    if (fStaging >= 0)
        close(fStaging);
    crt_tree_release(&fTree);
}

bool MsiTransaction::isStagingName(const QByteArray &name)
{
    const qsizetype prefix = qsizetype(strlen(kStagingPrefix));
    if (!name.startsWith(kStagingPrefix) || name.size() != prefix + kStagingRandomChars)
        return false;
    for (char c : name.mid(prefix)) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

bool MsiTransaction::begin(MsiPending &pending, QString *error)
{
    // The root's missing parents, from the root outwards.
    QStringList missing;
    for (QString path = fRoot; !QFileInfo::exists(path) && !QFileInfo(path).isSymLink();) {
        missing.prepend(path);
        QString parent = QFileInfo(path).path();
        if (parent == path)
            break;
        path = parent;
    }
    fStagingName = randomStagingName();
    if (!pending.announce(fRoot, fStagingName, int(missing.size()), error))
        return false;
    fOpen = true;
    for (const QString &path : missing) {
        if (mkdir(QFile::encodeName(path).constData(), 0777) != 0) {
            *error = Text::tr("Could not create the folder %1: %2.").arg(path, systemError(errno));
            return false;
        }
        ++fCreatedLevels;
    }
    const char *leaf = nullptr;
    const int root = crt_parent_below(&fTree, fStagingName.constData(), &leaf);
    if (root < 0 || mkdirat(root, leaf, 0700) != 0) {
        *error = Text::tr("Could not create a folder in %1: %2.").arg(fRoot, systemError(errno));
        fStagingName.clear();
        return false;
    }
    return openStaging(error) && fsync(root) == 0 && fJournal.create(fStaging, kJournalName, error);
}

bool MsiTransaction::openStaging(QString *error)
{
    const char *leaf = nullptr;
    const int root = crt_parent_below(&fTree, fStagingName.constData(), &leaf);
    fStaging = root < 0 ? -1 : openat(root, leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status;
    if (fStaging < 0 || fstat(fStaging, &status) != 0 || status.st_uid != geteuid()) {
        *error = Text::tr("The folder %1 is not a staging folder of this user's: %2.")
                     .arg(stagingPath(), systemError(fStaging < 0 ? errno : EPERM));
        return false;
    }
    fDevice = status.st_dev;
    return true;
}

std::unique_ptr<MsiTransaction> MsiTransaction::resume(const QString &root, const QByteArray &stagingName,
                                                       int createdLevels, QString *error, bool *unreachable)
{
    *unreachable = false;
    if (QDir::isRelativePath(root) || !isStagingName(stagingName) || createdLevels < 0 ||
        createdLevels > root.count(u'/')) {
        *error = Text::tr("The record names no valid staging folder.");
        return nullptr;
    }
    if (!isReachable(root, createdLevels, error)) {
        *unreachable = true;
        return nullptr;
    }
    auto transaction = std::make_unique<MsiTransaction>(root);
    transaction->fCreatedLevels = createdLevels;
    transaction->fStagingName = stagingName;
    transaction->fOpen = true;
    // Without its staging folder (never made, or removed before the run ended) only the folders
    // that the run created for the root are left to look at.
    if (!crt_exists_below(&transaction->fTree, stagingName.constData()))
        return transaction;
    QList<Change> changes;
    bool sound = transaction->openStaging(error) && transaction->loadJournal(&changes, error);
    if (sound && transaction->holdsUnrecordedAside(changes)) {
        *error = Text::tr("The folder %1 holds replaced files that its journal does not name.")
                     .arg(transaction->stagingPath());
        sound = false;
    }
    if (!sound) {
        transaction->fOpen = false;
        return nullptr;
    }
    return transaction;
}

bool MsiTransaction::loadJournal(QList<Change> *changes, QString *error)
{
    QList<MsiJournal::Record> records;
    bool missing = false;
    if (!MsiJournal::read(fStaging, kJournalName, &records, error, &missing)) {
        *error = Text::tr("In the folder %1: %2").arg(stagingPath(), *error);
        return false;
    }
    QSet<QByteArray> asides;
    for (const MsiJournal::Record &record : records) {
        QString unused;
        bool valid = record.size() >= 2 && isPlainPath(record[1]) && checkRelative(record[1], &unused);
        // A folder moved into place names its inode: only that very folder is removed.
        Identity folder;
        bool inode = true;
        if (record.size() == 3)
            folder.inode = ino_t(record[2].toULongLong(&inode));
        if (valid && record[0] == "D" && (record.size() == 2 || (record.size() == 3 && inode))) {
            changes->append(Change{Change::CreatedFolder, record[1], {}, folder});
            continue;
        }
        Identity placed;
        if (valid && record[0] == "N" && record.size() == 3 && Identity::parse(record[2], &placed)) {
            changes->append(Change{Change::PlacedFile, record[1], {}, placed});
            continue;
        }
        const bool number = Identity::parse(record.value(3), &placed);
        // Each replaced file has a name of its own: a second record of one name would move it elsewhere.
        if (valid && record[0] == "F" && record.size() == 4 && isAsideName(record[2]) && !asides.contains(record[2]) &&
            number) {
            asides.insert(record[2]);
            changes->append(Change{Change::PlacedFile, record[1], record[2], placed});
            continue;
        }
        // What follows a damaged record is not trusted: undoing less never harms a user's file.
        qWarning("The installation journal in %s is damaged after %lld records.", qPrintable(stagingPath()),
                 static_cast<long long>(changes->size()));
        break;
    }
    return true;
}

bool MsiTransaction::holdsUnrecordedAside(const QList<Change> &changes) const
{
    QSet<QByteArray> recorded;
    for (const Change &change : changes)
        recorded.insert(change.aside);
    bool unrecorded = false;
    if (DIR *entries = fdopendir(dup(fStaging))) {
        while (dirent *entry = readdir(entries)) {
            const QByteArray name(entry->d_name);
            unrecorded = unrecorded || (isAsideName(name) && !recorded.contains(name));
        }
        rewinddir(entries); // the duplicate shares its position with fStaging: the next reader starts over
        closedir(entries);
    }
    return unrecorded;
}

QString MsiTransaction::asideNamePattern()
{
    return QLatin1String(kAsidePrefix) + u'N';
}

QString MsiTransaction::stagingPath() const
{
    return fRoot + u'/' + QFile::decodeName(fStagingName);
}

QString MsiTransaction::stagedName(qsizetype file)
{
    return QStringLiteral("%1%2/new-%3").arg(QLatin1String(kPartPrefix)).arg(file / kStagedPerPart).arg(file);
}

bool MsiTransaction::prepareStaging(qsizetype files, QString *error)
{
    for (qsizetype part = 0; part * kStagedPerPart < files; ++part) {
        const QByteArray name = kPartPrefix + QByteArray::number(part);
        if (mkdirat(fStaging, name.constData(), 0700) != 0 && errno != EEXIST) {
            *error = Text::tr("Could not create a folder in %1: %2.").arg(stagingPath(), systemError(errno));
            return false;
        }
    }
    return true;
}

qint64 MsiTransaction::stagedSize(const QString &name) const
{
    struct stat status;
    if (fStaging < 0 || fstatat(fStaging, QFile::encodeName(name).constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    return status.st_size;
}

bool MsiTransaction::checkRelative(const QByteArray &path, QString *error) const
{
    const QByteArray first = path.left(path.indexOf('/') < 0 ? path.size() : path.indexOf('/'));
    if (path.isEmpty() || first == fStagingName || isStagingName(first)) {
        *error = Text::tr("The path %1 cannot be written.").arg(QFile::decodeName(path));
        return false;
    }
    return true;
}

// Why a path below the root cannot be reached: a link or a file on the way is named, since the
// system's own text ("Not a directory") does not tell which.
QString MsiTransaction::describe(const QByteArray &relative, int code)
{
    if (code == ENOTDIR || code == ELOOP) {
        for (qsizetype end = relative.indexOf('/'); end > 0; end = relative.indexOf('/', end + 1)) {
            const QByteArray prefix = relative.left(end);
            const char *leaf = nullptr;
            const int folder = crt_parent_below(&fTree, prefix.constData(), &leaf);
            struct stat status;
            if (folder < 0 || fstatat(folder, leaf, &status, AT_SYMLINK_NOFOLLOW) != 0)
                break;
            const QString where = fRoot + u'/' + QFile::decodeName(prefix);
            if (S_ISLNK(status.st_mode))
                return QStringLiteral("a symbolic link is in the way at %1, and the installer follows no links")
                    .arg(where);
            if (!S_ISDIR(status.st_mode))
                return QStringLiteral("a file is in the way at %1, where a folder is needed").arg(where);
        }
    }
    return systemError(code);
}

MsiTransaction::FolderNames &MsiTransaction::namesIn(const QString &folder)
{
    auto cached = fNames.find(folder);
    if (cached != fNames.end())
        return *cached;
    FolderNames &names = fNames[folder];
    // The tree reaches the folder itself as the parent of a name inside it, without following a
    // link on the way; a folder that is missing, a link or a file lists nothing.
    const QByteArray inside = folder.isEmpty() ? QByteArray("x") : QFile::encodeName(folder) + "/x";
    const char *leaf = nullptr;
    const int parent = crt_parent_below(&fTree, inside.constData(), &leaf);
    const int own = parent < 0 ? -1 : openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *entries = own < 0 ? nullptr : fdopendir(own);
    if (!entries) {
        if (own >= 0)
            close(own);
        return names;
    }
    while (dirent *entry = readdir(entries)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        const QString name = QFile::decodeName(entry->d_name);
        QString &first = names.first[name.toCaseFolded()];
        if (first.isEmpty()) {
            first = name;
            continue;
        }
        // Entries that differ only in case: the lowest name stands for all of them.
        names.others.insert(qMax(first, name));
        first = qMin(first, name);
    }
    closedir(entries);
    return names;
}

QString MsiTransaction::pathAsFound(const QString &relative)
{
    QString found;
    for (const QString &name : relative.split(u'/', Qt::SkipEmptyParts)) {
        const QString actual = nameAsFound(found, name);
        found = found.isEmpty() ? actual : found + u'/' + actual;
    }
    return found;
}

QString MsiTransaction::nameAsFound(const QString &folder, const QString &name)
{
    FolderNames &names = namesIn(folder);
    QString &first = names.first[name.toCaseFolded()];
    if (first.isEmpty())
        first = name;
    return first == name || names.others.contains(name) ? name : first;
}

bool MsiTransaction::isMissing(const QString &relative)
{
    const QByteArray path = QFile::encodeName(relative);
    return !path.isEmpty() && !crt_exists_below(&fTree, path.constData());
}

QString MsiTransaction::treeName(const QString &relative)
{
    return QLatin1String(kTreeName) + u'/' + relative;
}

bool MsiTransaction::prepareTree(const QStringList &folders, QString *error)
{
    // Each missing folder of the paths, the outermost first, so that undoing, which goes the other
    // way, removes the folders below one first.
    QSet<QByteArray> known;
    if (mkdirat(fStaging, kTreeName.constData(), 0700) != 0 && errno != EEXIST) {
        *error = Text::tr("Could not create a folder in %1: %2.").arg(stagingPath(), systemError(errno));
        return false;
    }
    for (const QString &relative : folders) {
        const QByteArray path = QFile::encodeName(relative);
        if (path.isEmpty())
            continue;
        if (!checkRelative(path, error))
            return false;
        for (qsizetype end = 0; end >= 0;) {
            end = path.indexOf('/', end + 1);
            const QByteArray prefix = end < 0 ? path : path.left(end);
            if (known.contains(prefix))
                continue;
            known.insert(prefix);
            // A folder that is there below the root is made in the tree too, to hold the ones below
            // it, but stays where it is.
            const QByteArray staged = kTreeName + ('/' + prefix);
            const bool there = crt_exists_below(&fTree, prefix.constData());
            struct stat status;
            if ((mkdirat(fStaging, staged.constData(), 0777) != 0 && errno != EEXIST) ||
                (!there && (fstatat(fStaging, staged.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
                            !S_ISDIR(status.st_mode)))) {
                *error = Text::tr("Could not create a folder in %1: %2.").arg(stagingPath(), systemError(errno));
                return false;
            }
            if (there)
                continue;
            fTreeFolders.insert(prefix);
            if (!fTreeFolders.contains(prefix.left(qMax<qsizetype>(0, prefix.lastIndexOf('/')))))
                fTreeRoots.append(prefix);
            fJournal.append({"D", prefix, QByteArray::number(qulonglong(status.st_ino))});
        }
    }
    return true;
}

bool MsiTransaction::noteExtracted(const QStringList &relatives, QString *error)
{
    for (const QString &relative : relatives) {
        const QByteArray path = QFile::encodeName(relative);
        struct stat status;
        if (!checkRelative(path, error))
            return false;
        if (!fTreeFolders.contains(path.left(qMax<qsizetype>(0, path.lastIndexOf('/'))))) {
            *error = Text::tr("The path %1 cannot be written.").arg(relative);
            return false;
        }
        if (fstatat(fStaging, QFile::encodeName(treeName(relative)).constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode)) {
            *error = Text::tr("The extracted file %1 is missing: %2.").arg(relative, systemError(errno));
            return false;
        }
        // Noted before it moves: undoing a change not made yet finds nothing of the run's there.
        fJournal.append({"N", path, Identity::of(status).text()});
        ++fNoted;
    }
    return true;
}

bool MsiTransaction::moveFolders(QString *error)
{
    if (fTreeRoots.isEmpty())
        return true;
    if (!fJournal.sync(error))
        return false;
    MsiKillPoint::reached("moving");
    for (const QByteArray &folder : std::as_const(fTreeRoots)) {
        const char *leaf = nullptr;
        const int parent = crt_parent_below(&fTree, folder.constData(), &leaf);
        if (parent < 0 || renameNoReplace(fStaging, (kTreeName + ('/' + folder)).constData(), parent, leaf) != 0) {
            *error = Text::tr("Could not create the folder %1/%2: %3.")
                         .arg(fRoot, QFile::decodeName(folder), describe(folder, errno));
            return false;
        }
        MsiKillPoint::reached("moved");
    }
    fTreeRoots.clear();
    for (qsizetype i = 0; i < fNoted; ++i)
        MsiKillPoint::reached("placed");
    return true;
}

bool MsiTransaction::place(const QList<std::pair<QString, QString>> &files, QString *error)
{
    // Every file of the batch is journalled, with its identity and the name that what is in its
    // way will have, before the first one moves.
    QList<std::pair<QByteArray, Change>> batch;
    for (const auto &[stagedName, relative] : files) {
        const QByteArray staged = QFile::encodeName(stagedName);
        const QByteArray path = QFile::encodeName(relative);
        if (!checkRelative(path, error))
            return false;
        struct stat status;
        if (fstatat(fStaging, staged.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            *error = Text::tr("The extracted file %1 is missing: %2.").arg(relative, systemError(errno));
            return false;
        }
        Change change{Change::PlacedFile, path, kAsidePrefix + QByteArray::number(++fAsideCount), Identity::of(status)};
        fJournal.append({"F", change.relative, change.aside, change.placed.text()});
        batch.append({staged, change});
    }
    if (batch.isEmpty())
        return true;
    if (!fJournal.sync(error))
        return false;
    for (const auto &[staged, change] : batch) {
        if (!placeOne(staged, change, error))
            return false;
        MsiKillPoint::reached("placed");
    }
    return true;
}

bool MsiTransaction::placeOne(const QByteArray &staged, const Change &change, QString *error)
{
    auto failed = [&](int code) {
        *error = Text::tr("Error writing to file %1/%2: %3. Verify that you have access to that folder.")
                     .arg(fRoot, QFile::decodeName(change.relative), describe(change.relative, code));
        return false;
    };
    const char *leaf = nullptr;
    const int folder = crt_parent_below(&fTree, change.relative.constData(), &leaf);
    if (folder < 0)
        return failed(errno);
    if (renameNoReplace(fStaging, staged.constData(), folder, leaf) == 0)
        return true;
    if (errno != EEXIST)
        return failed(errno);
    // Anything else there (a file, a link) is moved aside whole; a link is never followed.
    struct stat status;
    if (fstatat(folder, leaf, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return failed(errno);
    if (S_ISDIR(status.st_mode))
        return failed(EISDIR);
    if (renameNoReplace(folder, leaf, fStaging, change.aside.constData()) != 0)
        return failed(errno);
    MsiKillPoint::reached("aside");
    return renameNoReplace(fStaging, staged.constData(), folder, leaf) == 0 || failed(errno);
}

bool MsiTransaction::undoChange(const Change &change)
{
    if (change.kind == Change::CreatedFolder) {
        // A folder that has gained files of someone else's since, or is no folder, stays; so does
        // one that is not the very folder that the run moved into place.
        if (change.placed.inode != 0) {
            const char *leaf = nullptr;
            const int parent = crt_parent_below(&fTree, change.relative.constData(), &leaf);
            struct stat status;
            if (parent < 0 || fstatat(parent, leaf, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode) ||
                status.st_ino != change.placed.inode || status.st_dev != fDevice)
                return true;
        }
        return crt_rmdir_below(&fTree, change.relative.constData()) == 0 || errno == ENOENT || errno == ENOTEMPTY ||
               errno == EEXIST || errno == ENOTDIR || errno == ELOOP;
    }
    struct stat status;
    const bool asideKept = !change.aside.isEmpty() && fStaging >= 0 &&
                           fstatat(fStaging, change.aside.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    const char *leaf = nullptr;
    const int folder = crt_parent_below(&fTree, change.relative.constData(), &leaf);
    if (folder < 0)
        return !asideKept;
    // Only the very file that the run placed is removed: whatever else is there now is not ours.
    if (fstatat(folder, leaf, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode) &&
        Identity::of(status) == change.placed && status.st_dev == fDevice && unlinkat(folder, leaf, 0) != 0)
        return false;
    return !asideKept || renameNoReplace(fStaging, change.aside.constData(), folder, leaf) == 0;
}

bool MsiTransaction::rollback(QStringList *leftovers)
{
    bool complete = true;
    auto leftover = [&](const QString &path) {
        complete = false;
        qWarning("Could not undo the change to %s: %s", qPrintable(path), strerror(errno));
        if (leftovers)
            leftovers->append(path);
    };
    // The changes are read back from the journal, which names each one before it is made (records
    // still gathering are written first): memory for them is needed only while undoing. A journal
    // that cannot be read keeps the staging folder for the next run to try again.
    QList<Change> changes;
    QString error;
    if (fJournal.isOpen())
        fJournal.sync(&error);
    if (fStaging >= 0 && !loadJournal(&changes, &error)) {
        qWarning("%s", qPrintable(error));
        leftover(stagingPath());
        fOpen = false;
        return false;
    }
    for (qsizetype i = changes.size() - 1; i >= 0; --i) {
        if (!undoChange(changes[i]))
            leftover(fRoot + u'/' + QFile::decodeName(changes[i].relative));
    }
    changes = {};
    removeStaging(true);
    if (fStaging >= 0)
        leftover(stagingPath()); // it keeps a replaced file that could not be put back
    else
        removeCreatedParents(leftovers);
    fOpen = false;
    return complete;
}

void MsiTransaction::commit()
{
    fCreatedLevels = 0;
    removeStaging(false);
    fOpen = false;
}

void MsiTransaction::removeCreatedParents(QStringList *leftovers)
{
    crt_tree_release(&fTree);
    QString path = fRoot;
    for (int i = 0; i < fCreatedLevels; ++i, path = QFileInfo(path).path()) {
        // A root that has gained someone else's files since stays, with its parents.
        if (rmdir(QFile::encodeName(path).constData()) != 0) {
            if (errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST && leftovers)
                leftovers->append(path);
            if (errno != ENOENT)
                break;
        }
    }
    fCreatedLevels = 0;
}

void MsiTransaction::removeStaging(bool keepReplaced)
{
    if (fStaging < 0)
        return;
    // The staging folder holds the journal, replaced files, the parts of the extraction, which
    // hold the extracted files, and the tree of the missing folders; all named by this transaction
    // or its extraction. Nothing else is removed, and nothing recursively but the tree, which only
    // the extraction writes in. A replaced file that is still here when undoing keeps the folder,
    // with the journal that tells where it belongs.
    bool kept = false;
    if (DIR *entries = fdopendir(dup(fStaging))) {
        while (dirent *entry = readdir(entries)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == ".." || name == kJournalName)
                continue;
            if (keepReplaced && isAsideName(name)) {
                kept = true;
            } else if (name == kTreeName) {
                removeTree(fStaging, entry->d_name);
            } else if (isNumberedName(name, kPartPrefix)) {
                const int part = openat(fStaging, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (part >= 0) {
                    emptyFolder(part);
                    close(part);
                }
                unlinkat(fStaging, entry->d_name, AT_REMOVEDIR);
            } else {
                unlinkat(fStaging, entry->d_name, 0);
            }
        }
        closedir(entries);
    }
    if (kept)
        return;
    MsiJournal::remove(fStaging, kJournalName);
    close(fStaging);
    fStaging = -1;
    if (crt_rmdir_below(&fTree, fStagingName.constData()) != 0 && errno != ENOENT)
        qWarning("Could not remove %s: %s", qPrintable(stagingPath()), strerror(errno));
    fStagingName.clear();
}
