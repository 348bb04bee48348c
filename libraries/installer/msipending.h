// What the running installation has begun, kept beside the registry database so that the next call
// of the installer service, in any process, finds a run that was killed: each transaction's staging
// folder (announced before it exists), each product record as it was before the run wrote it, and
// at the end the mark that the run completed. Every entry is flushed to the disk before the change
// that it announces.
//
// One run at a time writes the list, under the installation lock (MsiInstallLock): start(), then
// announce() and rememberRecord() as needed, markCompleted() once everything is written, then
// finish(). recover(), under the same lock, handles a list that a run left: a run without the mark
// is undone (its transactions rolled back, newest first, then its product records restored); a run
// with the mark is finished (its staging folders removed). The list goes once nothing is left.
//
// A transaction whose root cannot be reached (its volume is absent) moves to a second list, the
// waiting list (registry.sqlite3.install-waiting), and every later recovery tries it again until
// its root is back. Damaged recovery data is never followed: a list that is no file of this user's
// is renamed to "<list>.damaged-N", and an entry that names no usable staging folder is written to
// such a file; a warning names the file and the staging folder whose replaced files the user has
// to put back by hand. Installing goes on.
#ifndef INSTALLER_MSIPENDING_H
#define INSTALLER_MSIPENDING_H

#include "installer/installerexport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "installer/msijournal.h"
#include "installer/msiproducts.h"

class NOX_INSTALLER_EXPORT MsiPending
{
public:
    MsiPending() = default;
    ~MsiPending();
    MsiPending(const MsiPending &) = delete;
    MsiPending &operator=(const MsiPending &) = delete;

    // Starts the run's list; a list left by an earlier run must have been recovered first.
    bool start(QString *error);
    bool announce(const QString &root, const QByteArray &stagingName, int createdLevels, QString *error);
    // previous: the product's record before the run, none when it had none.
    bool rememberRecord(const QString &code, const MsiProductRecord *previous, QString *error);
    bool markCompleted(QString *error);
    // Removes the list: its run has left nothing that a later call would have to undo.
    void finish();

    // Whether a list or the waiting list is there, without taking the lock: a recovery that finds
    // neither has nothing to do and need not hold the lock at all.
    static bool hasWork();

    // Undoes or finishes the run that a list left behind, and what the waiting list holds; true
    // when nothing is left that could be done now (also when there was no list), with *warnings
    // naming each root out of reach and each entry set aside. False with *error naming what could
    // not be undone: the list then stays for the next try.
    static bool recover(QString *error, QStringList *warnings);

    // Puts a product's record back as it was before the run: previous, or none when there was
    // none. False with *error when the registry refuses.
    static bool restoreRecord(const QString &code, const MsiProductRecord *previous, QString *error);

private:
    bool append(const MsiJournal::Record &record, QString *error);

    int fFolder = -1;
    QByteArray fName;
    MsiJournal fJournal;
};

#endif
