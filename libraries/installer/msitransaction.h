// The changes that one installation makes below its target root, undone together unless it
// completes. New files are extracted into a staging folder of the transaction's own inside the root
// and moved into place from there; a file already in place is moved aside into the same folder
// first, so that undoing puts it back. A folder that is missing below the root is not made there:
// its files are extracted in place below the staging folder's tree, and the outermost missing
// folder is moved into place whole, one rename for everything below it. Below the root nothing is
// reached through a symbolic link, and no path may lead into a staging folder.
//
// Every change is written to a journal in the staging folder and flushed to the disk before it is
// made, and the staging folder itself is announced to the run's pending list (MsiPending) before
// it exists, so that a run killed at any moment is undone by the next one (resume(), then
// rollback()). The transaction keeps no list of its changes: rollback() reads them back from the
// journal, as the next run would, so that memory does not grow with the files installed. Undoing
// checks what it finds: a file is removed only when it is the very file that the run placed or
// moved, a replaced file is put back only where nothing is, a folder is removed only when it is
// empty (and, when it was moved, the very folder moved), and a replaced file that cannot be put
// back keeps the staging folder and its journal.
//
// Order: begin(), prepareTree(), then place() and noteExtracted() as often as needed,
// moveFolders() once the extraction has ended, then commit() or rollback() (the destructor rolls
// back what was neither committed nor rolled back).
#ifndef INSTALLER_MSITRANSACTION_H
#define INSTALLER_MSITRANSACTION_H

#include "installer/installerexport.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>

#include "platform/belowroot.h"
#include "installer/msijournal.h"

class MsiPending;

class NOX_INSTALLER_EXPORT MsiTransaction
{
public:
    // root: an absolute path; it and its missing parents are created by begin().
    explicit MsiTransaction(const QString &root);
    ~MsiTransaction();
    MsiTransaction(const MsiTransaction &) = delete;
    MsiTransaction &operator=(const MsiTransaction &) = delete;

    // Announces the staging folder to the pending list, creates the root when it is missing, the
    // staging folder and its journal; false with *error.
    bool begin(MsiPending &pending, QString *error);

    // A transaction of a run that ended without committing or rolling back, read back from its
    // journal (createdLevels: how many of the root's folders, from the root upwards, the run
    // announced that it would create): rollback() undoes it, commit() finishes it. Without a
    // staging folder only those folders are left to remove.
    // None with *error, and *unreachable set, when the root cannot be reached now (its volume is
    // absent, or the folder above the ones the run created is gone): the staging folder may well
    // be there once it is back. None with *error and *unreachable clear when the record or the
    // staging folder is damaged: no valid root or name, a staging folder that is no folder of this
    // user's (a link, say), a journal that cannot be read, or replaced files that the journal does
    // not name. Such a folder is left as it is: what it holds can no longer be put back safely.
    static std::unique_ptr<MsiTransaction> resume(const QString &root, const QByteArray &stagingName, int createdLevels,
                                                  QString *error, bool *unreachable);

    // The staging folder (absolute) and the size of a file extracted into it so far.
    QString stagingPath() const;
    qint64 stagedSize(const QString &name) const;

    // The name below the staging folder for the package's file of the given index, for a file whose
    // folder is there below the root (treeName() for the others). Files are
    // spread over subfolders of a thousand or so: a folder of tens of thousands of entries slows
    // down every file made in it. prepareStaging() makes the subfolders for that many files; call
    // it before anything is extracted.
    static QString stagedName(qsizetype file);
    bool prepareStaging(qsizetype files, QString *error);

    // The path below the root as a file system that ignores case finds it: each name becomes the
    // entry's already there (or given by an earlier call) whose name differs only in case, the
    // exact name first and else the lowest; a name without such an entry stays as it is and is
    // remembered for later calls. Each folder is read once per transaction, through the tree and
    // without following a link; a link or file met on the way stays in the path, for makeFolders()
    // and place() to refuse as they do any other. Call it after begin().
    QString pathAsFound(const QString &relative);
    // The same for one name in a folder that pathAsFound() gave.
    QString nameAsFound(const QString &folder, const QString &name);
    // Gives back the memory of the folders read and the names given so far, once every path is
    // found: later calls read the folders again.
    void forgetNames() { fNames = {}; }

    // Moves each staged file (staged name, path below the root) into place; what was there is kept
    // for rollback. A folder in the way is an error.
    bool place(const QList<std::pair<QString, QString>> &files, QString *error);

    // Whether the folder (below the root, as pathAsFound() gives it) is missing there: its files are
    // then extracted to treeName() and moved with it. Something in its way that is no folder (a
    // file, a link) makes it missing too; moving it then fails and names what is in the way.
    bool isMissing(const QString &relative);
    // The name below the staging folder at which the file or folder that goes to the path below the
    // root is made when its folder is missing.
    static QString treeName(const QString &relative);
    // Makes each missing folder of the paths below the root (and each missing one above it) in
    // the staging folder's tree before anything is extracted, and journals it; the extraction
    // makes the files in them.
    bool prepareTree(const QStringList &relatives, QString *error);
    // Notes complete files extracted into the tree (paths below the root, each in a folder that
    // prepareTree() made) with their identity, read now while the extraction goes on, and journals
    // them; false when one is missing.
    bool noteExtracted(const QStringList &relatives, QString *error);
    // Once the extraction has ended: flushes the journal, then renames each outermost folder of
    // the tree into its parent below the root, which must not have gained an entry of that name
    // meanwhile. Undoing removes a moved file only when it is the very file that was moved, and a
    // moved folder only when it is the very folder and empty.
    bool moveFolders(QString *error);

    // Undoes every change in reverse order; false when something could not be undone (listed in
    // *leftovers when given). The staging folder stays while it holds a replaced file, and with
    // everything in it when its journal cannot be read back.
    bool rollback(QStringList *leftovers = nullptr);
    // Keeps the changes and removes the staging folder with what was moved aside.
    void commit();

    // Whether the name is one that a staging folder may have.
    static bool isStagingName(const QByteArray &name);
    // The name that a file moved aside has in a staging folder ("replaced-" and a number).
    static QString asideNamePattern();

private:
    // A placed file as the journal knows it. The inode number alone is not enough: a file that
    // the user writes after the run's one was removed may well get the same number again.
    struct Identity
    {
        ino_t inode = 0;
        off_t size = 0;
        qint64 modifiedNs = 0;

        static Identity of(const struct stat &status);
        bool operator==(const Identity &) const = default;
        QByteArray text() const;
        static bool parse(const QByteArray &text, Identity *identity);
    };
    struct Change
    {
        enum Kind { CreatedFolder, PlacedFile } kind;
        QByteArray relative;
        QByteArray aside; // the name in the staging folder for what was at the path before; none
                          // for a file moved with its folder
        Identity placed;
    };

    bool openStaging(QString *error);
    bool checkRelative(const QByteArray &path, QString *error) const;
    bool placeOne(const QByteArray &staged, const Change &change, QString *error);
    QString describe(const QByteArray &relative, int code);
    bool undoChange(const Change &change);
    bool loadJournal(QList<Change> *changes, QString *error);
    bool holdsUnrecordedAside(const QList<Change> &changes) const;
    void removeStaging(bool keepReplaced);
    void removeCreatedParents(QStringList *leftovers);
    // The names of a folder below the root, by the name without case: the entry there (the lowest
    // of those that differ only in case; the others are kept apart) or else the first name given.
    // One string per name, which shares its text with the caller's unless its case changes.
    struct FolderNames
    {
        QHash<QString, QString> first;
        QSet<QString> others;
    };
    FolderNames &namesIn(const QString &folder);

    QString fRoot;
    QByteArray fRootPath;
    crt_tree fTree;
    int fCreatedLevels = 0; // the root and how many of its parents begin() created
    QByteArray fStagingName;
    int fStaging = -1;
    dev_t fDevice = 0;
    MsiJournal fJournal;
    QSet<QByteArray> fTreeFolders; // the missing folders made in the staging folder's tree
    QList<QByteArray> fTreeRoots;  // the outermost of them, which moveFolders() renames
    qsizetype fNoted = 0;          // the files noted in them
    qint64 fAsideCount = 0;
    bool fOpen = false;
    // pathAsFound()'s folders read so far, by their path below the root.
    QHash<QString, FolderNames> fNames;
};

#endif
