// The changes that one installation makes below its target root, undone together unless it
// completes. New files are extracted into a staging folder of the transaction's own inside the root
// and moved into place from there; a file already in place is moved aside into the same folder
// first, so that undoing puts it back. Below the root nothing is reached through a symbolic link,
// and no path may lead into the staging folder.
//
// Order: begin(), then makeFolders() and place() as often as needed, then commit() or rollback()
// (the destructor rolls back what was neither committed nor rolled back).
#ifndef PLATFORM_MSITRANSACTION_H
#define PLATFORM_MSITRANSACTION_H

#include <QByteArray>
#include <QList>
#include <QString>

#include "platform/crtfile.h"

class MsiTransaction
{
public:
    // root: an absolute path; it and its missing parents are created by begin().
    explicit MsiTransaction(const QString &root);
    ~MsiTransaction();
    MsiTransaction(const MsiTransaction &) = delete;
    MsiTransaction &operator=(const MsiTransaction &) = delete;

    // Creates the root when it is missing and the staging folder; false with *error.
    bool begin(QString *error);

    // The staging folder (absolute) and the size of a file extracted into it so far.
    QString stagingPath() const;
    qint64 stagedSize(const QString &name) const;

    // Creates each missing folder of a "/"-separated path below the root.
    bool makeFolders(const QString &relative, QString *error);
    // Moves the staged file to the path below the root; what was there is kept for rollback. A
    // folder in the way is an error.
    bool place(const QString &stagedName, const QString &relative, QString *error);

    // Undoes every change in reverse order; false when something could not be undone (listed in
    // *leftovers when given).
    bool rollback(QStringList *leftovers = nullptr);
    // Keeps the changes and removes the staging folder with what was moved aside.
    void commit();

private:
    struct Change {
        enum Kind { CreatedFolder, CreatedFile, ReplacedFile } kind;
        QByteArray relative;
        QByteArray aside; // the replaced file's name in the staging folder
    };

    bool checkRelative(const QString &relative, QByteArray *path, QString *error) const;
    void removeStaging();

    QString fRoot;
    QByteArray fRootPath;
    crt_tree fTree;
    QStringList fCreatedParents; // the root and its parents that begin() created, outermost first
    QByteArray fStagingName;
    int fStaging = -1;
    QList<Change> fChanges;
    quint64 fAsideCount = 0;
    bool fOpen = false;
};

#endif
