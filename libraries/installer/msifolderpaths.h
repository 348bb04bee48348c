// The folders of an installer package's Directory table and the paths they resolve to below the
// target root, without knowing the root: a standard folder where a key names one, the root for
// TARGETDIR and for a row without a parent, else the parent's path and the folder's own name. Every
// path counts against limits on its length and on all paths of the package together, so that deep
// folder chains cannot exhaust memory.
#ifndef INSTALLER_MSIFOLDERPATHS_H
#define INSTALLER_MSIFOLDERPATHS_H

#include "installer/installerexport.h"

#include <QHash>
#include <QString>

class NOX_INSTALLER_EXPORT MsiFolderPaths
{
public:
    // Adds a row of the Directory table: its key, its parent's key and its long name ("." for the
    // parent folder itself). A row whose parent is empty or the row itself is a root, whose name is
    // never used. False with *error when a row that is no root has a name that is not plain
    // (isPlainName).
    bool add(const QString &key, const QString &parent, QString name, QString *error);
    qsizetype size() const { return fFolders.size(); }

    // The folder of key below the root, "/"-separated, "" for the root itself; computed once, with
    // every folder on the way. False with *error when a folder on the way is not in the table, the
    // folders form a loop, or a path is too long.
    bool resolve(const QString &key, QString *path, QString *error);
    // Counts a path below the root that the package installs to; false with *error when it is too
    // long, or when the paths counted so far are together more than one package may resolve.
    bool account(const QString &path, QString *error);
    // Every key added, with its folder where resolve reached it, else a null string.
    QHash<QString, QString> resolved() const;

    // The folder that a standard folder property names, below the root ("" for WindowsVolume, the
    // root itself); a null string for any other name.
    static QString standardFolder(const QString &property);
    // Whether name is one file or folder name that stays in its folder: not empty, "." or "..",
    // without a separator or control character, and short enough for the file system.
    static bool isPlainName(const QString &name);

private:
    struct Folder
    {
        QString parent, name; // name "" stands for the parent folder itself
        bool root;
    };
    QHash<QString, Folder> fFolders;
    QHash<QString, QString> fPaths; // the resolved folders only
    qsizetype fPathChars = 0;
};

#endif
