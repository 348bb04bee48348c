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
#ifndef INSTALLER_MSIPENDING_H
#define INSTALLER_MSIPENDING_H

#include "installer/installerexport.h"

#include <QByteArray>
#include <QString>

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

    // Undoes or finishes the run that a list left behind; true when nothing is left to recover
    // (also when there was no list), else false with *error naming what could not be undone (the
    // list then stays for the next try).
    static bool recover(QString *error);

private:
    bool append(const MsiJournal::Record &record, QString *error);

    int fFolder = -1;
    QByteArray fName;
    MsiJournal fJournal;
};

#endif
