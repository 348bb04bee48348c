#include "installer/msipending.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QtDebug>
#include <cerrno>
#include <cstring>
#include <memory>

#include "installer/msitransaction.h"
#include "platform/registry.h"

namespace {

// Messages for the user, translated in the context "MsiPending".
struct Text
{
    Q_DECLARE_TR_FUNCTIONS(MsiPending)
};

constexpr char kListSuffix[] = ".install-pending";
constexpr char kWaitingSuffix[] = ".install-waiting";
constexpr char kSetAsideInfix[] = ".damaged-";
constexpr int kMaxSetAside = 10000;

// The registry database's folder, which holds the lists, opened; closed when it goes.
class ListFolder
{
public:
    ListFolder()
    {
        const QFileInfo database(Registry::databasePath());
        fBase = QFile::encodeName(database.fileName());
        fPath = database.path();
        fFolder = open(QFile::encodeName(fPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    ~ListFolder()
    {
        if (fFolder >= 0)
            close(fFolder);
    }
    ListFolder(const ListFolder &) = delete;
    ListFolder &operator=(const ListFolder &) = delete;

    int descriptor() const { return fFolder; }
    QByteArray list() const { return fBase + kListSuffix; }
    QByteArray waiting() const { return fBase + kWaitingSuffix; }
    QString path() const { return fPath; }
    QString path(const QByteArray &name) const { return fPath + u'/' + QFile::decodeName(name); }

    // Whether anything is at the name (a link, a folder, whatever it is); true also when that
    // cannot be told.
    bool holds(const QByteArray &name) const
    {
        struct stat status;
        return fstatat(fFolder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
    }

    // A name beside the list for damaged recovery data that is set aside; empty when all are taken.
    // Only the holder of the installation lock sets aside, so no one takes the name meanwhile.
    QByteArray freeSetAsideName() const
    {
        for (int n = 1; n <= kMaxSetAside; ++n) {
            const QByteArray name = list() + kSetAsideInfix + QByteArray::number(n);
            if (!holds(name))
                return name;
        }
        return QByteArray();
    }

private:
    QByteArray fBase;
    QString fPath;
    int fFolder = -1;
};

// A list of texts as one field: each text percent-encoded, separated by commas.
QByteArray encodeList(const QStringList &items)
{
    QByteArrayList encoded;
    for (const QString &item : items)
        encoded.append(item.toUtf8().toPercentEncoding());
    return encoded.join(',');
}

QStringList decodeList(const QByteArray &field)
{
    QStringList items;
    for (const QByteArray &item : field.split(','))
        if (!item.isEmpty())
            items.append(QString::fromUtf8(QByteArray::fromPercentEncoding(item)));
    return items;
}

MsiJournal::Record encodeRecord(const QString &code, const MsiProductRecord *previous)
{
    if (!previous)
        return {"K", code.toUtf8(), "none"};
    return {"K",
            code.toUtf8(),
            "record",
            previous->name.toUtf8(),
            previous->version.toUtf8(),
            previous->installLocation.toUtf8(),
            previous->targetRoot.toUtf8(),
            encodeList(previous->files),
            encodeList(previous->patches),
            encodeList(previous->folders)};
}

// Puts a product's record back as a "K" entry remembers it.
bool restoreRemembered(const MsiJournal::Record &entry, QString *error)
{
    const QString code = QString::fromUtf8(entry.value(1));
    if (entry.value(2) == "none")
        return MsiPending::restoreRecord(code, nullptr, error);
    MsiProductRecord previous;
    previous.code = code;
    previous.name = QString::fromUtf8(entry[3]);
    previous.version = QString::fromUtf8(entry[4]);
    previous.installLocation = QString::fromUtf8(entry[5]);
    previous.targetRoot = QString::fromUtf8(entry[6]);
    previous.files = decodeList(entry[7]);
    previous.patches = decodeList(entry[8]);
    previous.folders = decodeList(entry[9]);
    return MsiPending::restoreRecord(code, &previous, error);
}

bool isValidEntry(const MsiJournal::Record &entry)
{
    if (entry.value(0) == "T")
        return entry.size() == 4;
    if (entry.value(0) == "K" && MsiProducts::isProductCode(QString::fromUtf8(entry.value(1))))
        return (entry.size() == 3 && entry[2] == "none") || (entry.size() == 10 && entry[2] == "record");
    return entry.size() == 1 && entry[0] == "C";
}

// A waiting list's entry: "W", what is left to do ("undo" or "finish"), then the fields of "T".
bool isValidWaitingEntry(const MsiJournal::Record &entry)
{
    return entry.size() == 5 && entry[0] == "W" && (entry[1] == "undo" || entry[1] == "finish");
}

// What the user does with the replaced files of a run whose recovery data was set aside: where is
// the staging folder, or, when no entry names it, where such folders are.
QString replacedFilesAdvice(const QString &where)
{
    return Text::tr("Files named %1 in %2 are files that an installation had replaced: put each back where it "
                    "belongs by hand, then remove that folder.")
        .arg(MsiTransaction::asideNamePattern(), where);
}

QString anyStagingFolder()
{
    return QStringLiteral("a hidden folder named .kavix-install-XXXXXX in a target folder");
}

// Reads a list. One that is no regular file of this user's (a link, a folder, another's file) is
// set aside whole, with a warning, and reads as empty: what it names is not followed. False with
// *error only when a sound list cannot be read.
bool readList(const ListFolder &folder, const QByteArray &name, QList<MsiJournal::Record> *entries, QString *error,
              QStringList *warnings)
{
    entries->clear();
    struct stat status;
    if (fstatat(folder.descriptor(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return true;
        *error = Text::tr("The list of interrupted installations %1 cannot be read: %2.")
                     .arg(folder.path(name), QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    if (S_ISREG(status.st_mode) && status.st_uid == geteuid() && status.st_size <= MsiJournal::kMaxBytes) {
        bool missing = false;
        if (MsiJournal::read(folder.descriptor(), name, entries, error, &missing))
            return true;
        *error = Text::tr("In the folder %1: %2").arg(folder.path(), *error);
        return false;
    }
    const QByteArray aside = folder.freeSetAsideName();
    if (aside.isEmpty() ||
        renameat(folder.descriptor(), name.constData(), folder.descriptor(), aside.constData()) != 0 ||
        fsync(folder.descriptor()) != 0) {
        *error = Text::tr("The list of interrupted installations %1 is not a file of this user's and cannot be "
                          "set aside: %2.")
                     .arg(folder.path(name), QString::fromLocal8Bit(strerror(aside.isEmpty() ? EEXIST : errno)));
        return false;
    }
    warnings->append(Text::tr("The list of interrupted installations %1 was not a file of this user's; it was set "
                              "aside as %2 and nothing it names was undone. %3")
                         .arg(folder.path(name), folder.path(aside), replacedFilesAdvice(anyStagingFolder())));
    return true;
}

// Writes the entries to a new file of that name, flushed to the disk.
bool writeEntries(const ListFolder &folder, const QByteArray &name, const QList<MsiJournal::Record> &entries,
                  QString *error)
{
    MsiJournal file;
    if (!file.create(folder.descriptor(), name, error))
        return false;
    for (const MsiJournal::Record &entry : entries)
        file.append(entry);
    return file.sync(error);
}

// Writes the entries to a new list that replaces the one of that name at once, or removes that
// list when there are none.
bool replaceList(const ListFolder &folder, const QByteArray &name, const QList<MsiJournal::Record> &entries,
                 QString *error)
{
    if (entries.isEmpty()) {
        if (MsiJournal::remove(folder.descriptor(), name))
            return true;
        *error = Text::tr("The list %1 cannot be removed: %2.")
                     .arg(folder.path(name), QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    const QByteArray written = name + ".new";
    MsiJournal::remove(folder.descriptor(), written); // what an interrupted replacement left
    if (!writeEntries(folder, written, entries, error))
        return false;
    if (renameat(folder.descriptor(), written.constData(), folder.descriptor(), name.constData()) != 0 ||
        fsync(folder.descriptor()) != 0) {
        *error = Text::tr("The list %1 cannot be written: %2.")
                     .arg(folder.path(name), QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    return true;
}

// The recovery of one list's transactions and the waiting list's: what is still out of reach and
// what is damaged, gathered while each is handled.
struct Recovery
{
    QList<MsiJournal::Record> waiting; // entries for the waiting list
    QSet<QByteArray> waitingKeys;      // their roots and staging names, each once
    QList<MsiJournal::Record> damaged; // entries to set aside
    QStringList damageReasons;         // one per damaged entry
    QStringList problems;              // what could not be undone
    QStringList unreachable;           // a warning per root out of reach

    void handle(const QByteArray &root, const QByteArray &staging, const QByteArray &levelsText, bool finish,
                const MsiJournal::Record &entry)
    {
        bool number = false;
        const int levels = levelsText.toInt(&number);
        QString failure;
        bool outOfReach = false;
        std::unique_ptr<MsiTransaction> transaction =
            MsiTransaction::resume(QFile::decodeName(root), staging, number ? levels : -1, &failure, &outOfReach);
        if (transaction && finish) {
            transaction->commit();
        } else if (transaction) {
            QStringList leftovers;
            if (!transaction->rollback(&leftovers))
                problems.append(Text::tr("These could not be undone: %1.").arg(leftovers.join(QStringLiteral(", "))));
        } else if (outOfReach) {
            if (!waitingKeys.contains(root + '/' + staging)) {
                waitingKeys.insert(root + '/' + staging);
                waiting.append({"W", finish ? "finish" : "undo", root, staging, levelsText});
            }
            unreachable.append(QStringLiteral("%1 The interrupted installation in %2 is %3 once it can be reached "
                                              "again.")
                                   .arg(failure, QFile::decodeName(root), finish ? "finished" : "undone"));
        } else {
            setAside(entry,
                     failure + u' ' +
                         replacedFilesAdvice(QStringLiteral("the folder ") + QFile::decodeName(root + '/' + staging)));
        }
    }

    void setAside(const MsiJournal::Record &entry, const QString &reason)
    {
        damaged.append(entry);
        damageReasons.append(reason);
    }

    // Writes the damaged entries to a file of their own beside the list, with a warning each.
    bool writeDamaged(const ListFolder &folder, QString *error, QStringList *warnings) const
    {
        if (damaged.isEmpty())
            return true;
        const QByteArray name = folder.freeSetAsideName();
        if (name.isEmpty()) {
            *error = Text::tr("Damaged recovery data cannot be set aside: every name beside %1 is taken.")
                         .arg(folder.path(folder.list()));
            return false;
        }
        if (!writeEntries(folder, name, damaged, error))
            return false;
        for (const QString &reason : damageReasons)
            warnings->append(Text::tr("Damaged recovery data of an interrupted installation was set aside in "
                                      "%1. %2")
                                 .arg(folder.path(name), reason));
        return true;
    }
};

} // namespace

MsiPending::~MsiPending()
{
    if (fFolder >= 0)
        close(fFolder);
}

bool MsiPending::start(QString *error)
{
    const ListFolder folder;
    fFolder = folder.descriptor() < 0 ? -1 : fcntl(folder.descriptor(), F_DUPFD_CLOEXEC, 0);
    fName = folder.list();
    if (fFolder < 0) {
        *error =
            Text::tr("The installer's folder %1 cannot be opened.").arg(QFileInfo(Registry::databasePath()).path());
        return false;
    }
    return fJournal.create(fFolder, fName, error);
}

bool MsiPending::append(const MsiJournal::Record &record, QString *error)
{
    fJournal.append(record);
    return fJournal.sync(error);
}

bool MsiPending::announce(const QString &root, const QByteArray &stagingName, int createdLevels, QString *error)
{
    return append({"T", QFile::encodeName(root), stagingName, QByteArray::number(createdLevels)}, error);
}

bool MsiPending::rememberRecord(const QString &code, const MsiProductRecord *previous, QString *error)
{
    return append(encodeRecord(code, previous), error);
}

bool MsiPending::markCompleted(QString *error)
{
    return append({"C"}, error);
}

void MsiPending::finish()
{
    if (fJournal.isOpen() && !MsiJournal::remove(fFolder, fName))
        qWarning("Could not remove the installer's pending list: %s", strerror(errno));
}

bool MsiPending::hasWork()
{
    const ListFolder folder;
    return folder.descriptor() >= 0 && (folder.holds(folder.list()) || folder.holds(folder.waiting()));
}

bool MsiPending::restoreRecord(const QString &code, const MsiProductRecord *previous, QString *error)
{
    LONG result = ERROR_SUCCESS;
    if (!previous) {
        result = RegDeleteKeyW(HKEY_LOCAL_MACHINE, Registry::wide(MsiProducts::keyPath(code)));
        if (result == ERROR_FILE_NOT_FOUND)
            result = ERROR_SUCCESS;
    } else {
        result = MsiProducts::write(*previous);
    }
    if (result != ERROR_SUCCESS)
        *error = Text::tr("The record of the product %1 could not be restored: %2")
                     .arg(code, MsiProducts::errorText(result));
    return result == ERROR_SUCCESS;
}

bool MsiPending::recover(QString *error, QStringList *warnings)
{
    const ListFolder folder;
    if (folder.descriptor() < 0)
        return true; // no registry folder yet: no installation ever ran
    QList<MsiJournal::Record> waiting, entries;
    if (!readList(folder, folder.waiting(), &waiting, error, warnings) ||
        !readList(folder, folder.list(), &entries, error, warnings))
        return false;

    Recovery recovery;
    const auto damagedEntry = [&](const QByteArray &list) {
        return Text::tr("An entry of the list %1 is damaged.").arg(folder.path(list)) + u' ' +
               replacedFilesAdvice(anyStagingFolder());
    };
    bool completed = false;
    QList<MsiJournal::Record> transactions, records;
    for (const MsiJournal::Record &entry : entries) {
        if (!isValidEntry(entry))
            recovery.setAside(entry, damagedEntry(folder.list()));
        else if (entry[0] == "C")
            completed = true;
        else
            (entry[0] == "T" ? transactions : records).append(entry);
    }
    // Runs that an earlier recovery could not reach first: their roots may be back.
    for (const MsiJournal::Record &entry : waiting) {
        if (isValidWaitingEntry(entry))
            recovery.handle(entry[2], entry[3], entry[4], entry[1] == "finish", entry);
        else
            recovery.setAside(entry, damagedEntry(folder.waiting()));
    }
    for (qsizetype i = transactions.size() - 1; i >= 0; --i)
        recovery.handle(transactions[i][1], transactions[i][2], transactions[i][3], completed, transactions[i]);
    for (qsizetype i = records.size() - 1; i >= 0 && !completed; --i) {
        QString failure;
        if (!restoreRemembered(records[i], &failure))
            recovery.problems.append(failure);
    }
    *warnings += recovery.unreachable;
    // Everything stays for the next try while something could not be undone; the entries out of
    // reach or damaged are only looked at again then, never followed.
    bool recovered = recovery.problems.isEmpty();
    if (!recovered)
        *error =
            Text::tr("An interrupted installation could not be undone. %1").arg(recovery.problems.join(u' ')).trimmed();
    // The waiting list is written before the list goes: a kill in between leaves entries in both,
    // and the next recovery keeps each once.
    recovered = recovered && recovery.writeDamaged(folder, error, warnings) &&
                replaceList(folder, folder.waiting(), recovery.waiting, error) &&
                replaceList(folder, folder.list(), {}, error);
    return recovered;
}
