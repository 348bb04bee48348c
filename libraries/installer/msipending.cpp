#include "installer/msipending.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QtDebug>
#include <cerrno>
#include <cstring>
#include <memory>

#include "installer/msitransaction.h"
#include "platform/registry.h"

namespace {

// The list's folder (the registry database's) opened, and the list's name in it.
int openFolder(QByteArray *name)
{
    const QFileInfo list(Registry::databasePath() + QStringLiteral(".install-pending"));
    *name = QFile::encodeName(list.fileName());
    return open(QFile::encodeName(list.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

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

// Puts a product's record back as it was: rewritten, or removed when there was none.
bool restoreRecord(const MsiJournal::Record &entry, QString *error)
{
    const QString code = QString::fromUtf8(entry.value(1));
    LONG result = ERROR_SUCCESS;
    if (entry.value(2) == "none") {
        result = RegDeleteKeyW(HKEY_LOCAL_MACHINE, Registry::wide(MsiProducts::keyPath(code)));
        if (result == ERROR_FILE_NOT_FOUND)
            result = ERROR_SUCCESS;
    } else {
        MsiProductRecord previous;
        previous.code = code;
        previous.name = QString::fromUtf8(entry[3]);
        previous.version = QString::fromUtf8(entry[4]);
        previous.installLocation = QString::fromUtf8(entry[5]);
        previous.targetRoot = QString::fromUtf8(entry[6]);
        previous.files = decodeList(entry[7]);
        previous.patches = decodeList(entry[8]);
        previous.folders = decodeList(entry[9]);
        result = MsiProducts::write(previous);
    }
    if (result != ERROR_SUCCESS)
        *error = QStringLiteral("The record of the product %1 could not be restored (error %2).").arg(code).arg(result);
    return result == ERROR_SUCCESS;
}

bool isValidEntry(const MsiJournal::Record &entry)
{
    if (entry.value(0) == "T")
        return entry.size() == 4;
    if (entry.value(0) == "K" && MsiProducts::isProductCode(QString::fromUtf8(entry.value(1))))
        return (entry.size() == 3 && entry[2] == "none") || (entry.size() == 10 && entry[2] == "record");
    return entry.size() == 1 && entry[0] == "C";
}

} // namespace

MsiPending::~MsiPending()
{
    if (fFolder >= 0)
        close(fFolder);
}

bool MsiPending::start(QString *error)
{
    fFolder = openFolder(&fName);
    if (fFolder < 0) {
        *error = QStringLiteral("The installer's folder %1 cannot be opened.")
                     .arg(QFileInfo(Registry::databasePath()).path());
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

bool MsiPending::recover(QString *error)
{
    QByteArray name;
    const int folder = openFolder(&name);
    if (folder < 0)
        return true; // no registry folder yet: no installation ever ran
    QList<MsiJournal::Record> entries;
    bool missing = false;
    bool read = MsiJournal::read(folder, name, &entries, error, &missing);
    if (!read || missing) {
        close(folder);
        return read;
    }
    bool completed = false;
    QList<MsiJournal::Record> transactions, records;
    for (const MsiJournal::Record &entry : entries) {
        if (!isValidEntry(entry)) {
            qWarning("The installer's pending list is damaged after %lld entries.",
                     static_cast<long long>(transactions.size() + records.size()));
            break;
        }
        if (entry[0] == "C")
            completed = true;
        else
            (entry[0] == "T" ? transactions : records).append(entry);
    }

    QStringList problems;
    for (qsizetype i = transactions.size() - 1; i >= 0; --i) {
        const MsiJournal::Record &entry = transactions[i];
        bool number = false;
        const int levels = entry[3].toInt(&number);
        QString failure;
        std::unique_ptr<MsiTransaction> transaction =
            MsiTransaction::resume(QFile::decodeName(entry[1]), entry[2], number ? levels : -1, &failure);
        if (!transaction) {
            problems.append(failure);
        } else if (completed) {
            transaction->commit();
        } else {
            QStringList leftovers;
            if (!transaction->rollback(&leftovers))
                problems.append(
                    QStringLiteral("These could not be undone: %1.").arg(leftovers.join(QStringLiteral(", "))));
        }
    }
    for (qsizetype i = records.size() - 1; i >= 0 && !completed; --i) {
        QString failure;
        if (!restoreRecord(records[i], &failure))
            problems.append(failure);
    }
    const bool recovered = problems.isEmpty() && MsiJournal::remove(folder, name);
    close(folder);
    if (!recovered)
        *error =
            QStringLiteral("An interrupted installation could not be undone. %1").arg(problems.join(u' ')).trimmed();
    return recovered;
}
