// The parts of an installer package that installing it needs: its properties, and each file with
// the folder it goes to and the medium that carries it. The folders are resolved below the target
// root without knowing the root, and every name is checked, so that no row can lead outside.
#ifndef INSTALLER_MSIPACKAGE_H
#define INSTALLER_MSIPACKAGE_H

#include "installer/installerexport.h"

#include <libmsi.h>

#include <QDataStream>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class MsiFolderPaths;

struct NOX_INSTALLER_EXPORT MsiPackageFile
{
    QString key;       // the File key, which names the file's cabinet entry
    QString name;      // the file's long name
    QString directory; // its folder below the root, "/"-separated; "" for the root itself
    int sequence = 0;
    int media = -1; // index into MsiPackage::media(); -1 when no medium carries the file

    QString relativePath() const { return directory.isEmpty() ? name : directory + u'/' + name; }
};

struct NOX_INSTALLER_EXPORT MsiPackageMedia
{
    int diskId = 0;
    int lastSequence = 0;
    QString cabinet; // "#stream" for an embedded cabinet, a file name beside the package, or ""
};

class NOX_INSTALLER_EXPORT MsiPackage
{
public:
    // Reads the Property, Directory, Component, CreateFolder, File and Media tables, and which of
    // the tables that the service does not carry out hold rows. False with *error when a table is
    // malformed, a name would leave its folder, folders form a loop, two files share a path (names
    // that differ only in case are one path, as on the platform the package was made for; the
    // message names both components), or a table is larger than the service accepts.
    bool read(LibmsiDatabase *db, QString *error);

    const QHash<QString, QString> &properties() const { return fProperties; }
    const QList<MsiPackageFile> &files() const { return fFiles; }
    const QList<MsiPackageMedia> &media() const { return fMedia; }
    // The folders below the root that the package declares for its components (CreateFolder),
    // "/"-separated, "" for the root itself; each once.
    const QStringList &folders() const { return fFolders; }
    // Every key of the Directory table (when the package installs anything), with its folder below
    // the root where a component or declared folder reaches it, else a null string.
    const QHash<QString, QString> &directories() const { return fDirectories; }
    // What the package holds that installing it does not carry out, one entry per kind with its
    // table ("registry entries (Registry)"), in a fixed order; empty when there is none.
    const QStringList &leftOut() const { return fLeftOut; }

    // Keeps only the files that keep answers true for: a patch installs only those it changes.
    void keepFiles(const std::function<bool(const MsiPackageFile &)> &keep)
    {
        fFiles.removeIf([&](const MsiPackageFile &file) { return !keep(file); });
    }

    // A reading handed from one process to another. Reading back checks that every file's medium
    // exists; anything else sets the stream's status to corrupt data.
    friend NOX_INSTALLER_EXPORT QDataStream &operator<<(QDataStream &out, const MsiPackage &package);
    friend NOX_INSTALLER_EXPORT QDataStream &operator>>(QDataStream &in, MsiPackage &package);

private:
    struct FileRow;
    struct FolderRow;

    bool readProperties(LibmsiDatabase *db, QString *error);
    bool readMedia(LibmsiDatabase *db, QString *error);
    // The files and the declared folders, from the File, CreateFolder, Directory and Component
    // tables, each read by one reader below; then each component's folder and each file's path.
    bool readFiles(LibmsiDatabase *db, QString *error);
    bool readLeftOut(LibmsiDatabase *db, QString *error);

    static bool readFileTable(LibmsiDatabase *db, QList<FileRow> *rows, QString *error);
    static bool readCreateFolderTable(LibmsiDatabase *db, QList<FolderRow> *rows, QString *error);
    static bool readDirectoryTable(LibmsiDatabase *db, MsiFolderPaths *folders, QString *error);
    // Each component with its folder below the root, resolved through folders.
    static bool readComponentTable(LibmsiDatabase *db, MsiFolderPaths *folders, QHash<QString, QString> *components,
                                   QString *error);
    // Adds the folders that the CreateFolder rows declare, each once.
    bool addFolders(const QList<FolderRow> &rows, const QHash<QString, QString> &components, MsiFolderPaths *folders,
                    QString *error);
    // Adds each file with its path and medium; no two files may share a key or a path.
    bool addFiles(const QList<FileRow> &rows, const QHash<QString, QString> &components, MsiFolderPaths *folders,
                  QString *error);

    QHash<QString, QString> fProperties;
    QList<MsiPackageFile> fFiles;
    QList<MsiPackageMedia> fMedia;
    QStringList fFolders;
    QHash<QString, QString> fDirectories;
    QStringList fLeftOut;
};

#endif
