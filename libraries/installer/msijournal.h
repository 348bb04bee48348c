// An append-only file of records that an installation writes before the changes that they
// describe, so that a run killed at any moment can be undone by the next one. A record is a line of
// fields (each percent-encoded, separated by blanks). append() collects records (and writes them
// on once they fill a buffer), sync() writes the rest and flushes them to the disk: a change may be
// made only once sync() has returned for its record.
// Reading stops at the first line that is cut short or malformed, so a run killed while writing
// leaves at most its unfinished last lines unread, and a damaged file yields fewer records, never
// other ones.
//
// Order: create() once, then append() and sync() as often as needed; the file stays until the
// owner removes it (remove()).
#ifndef INSTALLER_MSIJOURNAL_H
#define INSTALLER_MSIJOURNAL_H

#include "installer/installerexport.h"

#include <QByteArray>
#include <QList>
#include <QString>

class NOX_INSTALLER_EXPORT MsiJournal
{
public:
    using Record = QList<QByteArray>;

    MsiJournal() = default;
    ~MsiJournal();
    MsiJournal(const MsiJournal &) = delete;
    MsiJournal &operator=(const MsiJournal &) = delete;

    // Creates the file, which must not exist yet, with mode 0600 in the folder (a descriptor) and
    // flushes the folder's entry; false with *error.
    bool create(int folder, const QByteArray &name, QString *error);
    bool isOpen() const { return fFile >= 0; }
    void append(const Record &record);
    // Writes what was appended and flushes it; false with *error (the records then do not count).
    bool sync(QString *error);

    // The records of a journal that the user running this process owns: a regular file reached
    // without following a link, at most kMaxBytes long. False with *error when it cannot be read;
    // a journal that is missing reads as none with *missing set.
    static bool read(int folder, const QByteArray &name, QList<Record> *records, QString *error, bool *missing);
    // Removes the file and flushes the folder's entry; a missing file is no error.
    static bool remove(int folder, const QByteArray &name);

    static constexpr qint64 kMaxBytes = qint64(1) << 30;

private:
    static constexpr qsizetype kWriteThroughBytes = qsizetype(1) << 14;

    int fFile = -1;
    QByteArray fPending;
    int fWriteError = 0; // of a write before sync(), which then fails
};

#endif
