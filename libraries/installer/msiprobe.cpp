#include "installer/msiprobe.h"

#include <sys/stat.h>
#include <time.h>

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "installer/msicabinet.h"
#include "installer/msifolderpaths.h"
#include "installer/msiglib.h"
#include "installer/msipackage.h"
#include "installer/msipackagecache.h"
#include "installer/msipatch.h"
#include "installer/msiprobeserver.h"
#include "installer/msistorage.h"
#include "installer/msitext.h"

namespace MsiProbe {

namespace {

QByteArray quoted(const QString &name)
{
    return '`' + name.toUtf8() + '`';
}

// Every column of every table, named one by one as callers name them.
void readTables(LibmsiDatabase *db)
{
    QStringList tables;
    QString error;
    MsiGlib::forEachRow(
        db, "SELECT `Name` FROM `_Tables`", nullptr,
        [&](LibmsiRecord *row) {
            tables.append(MsiGlib::text(row, 1));
            return true;
        },
        &error);
    for (const QString &table : tables) {
        if (table.contains(u'`'))
            continue;
        GErrorHolder failure;
        GRef<LibmsiQuery> all = GRef<LibmsiQuery>::take(
            libmsi_query_new(db, ("SELECT * FROM " + quoted(table)).constData(), failure.out()));
        if (!all)
            continue;
        GRef<LibmsiRecord> names =
            GRef<LibmsiRecord>::take(libmsi_query_get_column_info(all.get(), LIBMSI_COL_INFO_NAMES, failure.out()));
        GRef<LibmsiRecord> types =
            GRef<LibmsiRecord>::take(libmsi_query_get_column_info(all.get(), LIBMSI_COL_INFO_TYPES, failure.out()));
        if (!names || !types)
            continue;
        QByteArray sql = "SELECT ";
        const unsigned columns = libmsi_record_get_field_count(names.get());
        for (unsigned i = 1; i <= columns; ++i)
            sql += (i > 1 ? ", " : "") + quoted(MsiGlib::text(names.get(), i));
        sql += " FROM " + quoted(table);
        MsiGlib::forEachRow(
            db, sql.constData(), nullptr,
            [&](LibmsiRecord *row) {
                for (unsigned i = 1; i <= columns; ++i) {
                    // Binary columns ("v") hold streams, which are read where they are used.
                    if (!MsiGlib::text(types.get(), i).startsWith(u'v'))
                        MsiGlib::text(row, i);
                }
                return true;
            },
            &error);
    }
}

// The summary information, then every column of every table, as views read them.
void readForViews(LibmsiDatabase *db)
{
    GRef<LibmsiSummaryInfo> summary = GRef<LibmsiSummaryInfo>::take(libmsi_summary_info_new(db, 0, nullptr));
    if (summary) {
        for (LibmsiProperty property : {LIBMSI_PROPERTY_TEMPLATE, LIBMSI_PROPERTY_UUID, LIBMSI_PROPERTY_LASTAUTHOR})
            MsiGlib::summaryString(summary.get(), property);
    }
    readTables(db);
}

// The readers run in a child that ends once it has answered: what they read is left to the end of
// the process rather than freed piece by piece, which for tens of thousands of files takes longer
// than handing the answer over.
template<typename T> T &keptToTheEnd(T &&value)
{
    return *new T(std::move(value));
}

LibmsiDatabase *openReadOnly(const QByteArray &path)
{
    return keptToTheEnd(GRef<LibmsiDatabase>::take(
                            libmsi_database_new(path.constData(), LIBMSI_DB_FLAGS_READONLY, nullptr, nullptr)))
        .get();
}

// The package's cabinets, opened as the installation opens them (embedded ones from the package's
// storage) on a thread of their own while this one reads the tables: each plain name that the
// Media table gives, once, as opened or null when it cannot be opened. Kept to the end, as above.
class CabinetOpening
{
public:
    CabinetOpening(const CabinetOpening &) = delete;
    CabinetOpening &operator=(const CabinetOpening &) = delete;
    CabinetOpening(LibmsiDatabase *db, const QByteArray &path)
    {
        QStringList names;
        QSet<QString> seen;
        QString error;
        MsiGlib::forEachRow(
            db, "SELECT `Cabinet` FROM `Media`", nullptr,
            [&](LibmsiRecord *row) {
                const QString name = MsiGlib::text(row, 1);
                const bool embedded = name.startsWith(u'#');
                if (!name.isEmpty() && MsiFolderPaths::isPlainName(embedded ? name.mid(1) : name) &&
                    !seen.contains(name)) {
                    seen.insert(name);
                    names.append(name);
                }
                return names.size() < kMaxCabinets;
            },
            &error);
        auto open = [this, names, file = QFile::decodeName(path)] {
            QString failure;
            GsfInfile *storage = keptToTheEnd(MsiStorage::open(file, &failure)).get();
            for (const QString &name : names) {
                auto *cabinet = new MsiCabinet;
                fOpened.insert(name, cabinet->open(storage, QFileInfo(file).absolutePath(), name, &failure) ? cabinet
                                                                                                            : nullptr);
            }
        };
        // Without a thread (the process may have reached its limits), after the tables instead.
        try {
            fThread = std::thread(open);
        } catch (const std::system_error &) {
            fLater = open;
        }
    }

    const QHash<QString, MsiCabinet *> &opened()
    {
        if (fThread.joinable())
            fThread.join();
        if (fLater)
            std::exchange(fLater, nullptr)();
        return fOpened;
    }

private:
    // A package names as many cabinets as it has media; beyond this many it is no package to read.
    static constexpr qsizetype kMaxCabinets = 1 << 16;

    std::thread fThread;
    std::function<void()> fLater;         // the opening, when no thread could take it
    QHash<QString, MsiCabinet *> fOpened; // the thread's until joined
};

// Each file's size in the cabinet of its medium (PackageReading::cabinetSizes); empty when a
// cabinet could not be opened.
QList<qint64> cabinetSizes(const MsiPackage &package, const QHash<QString, MsiCabinet *> &opened)
{
    const QList<MsiPackageFile> &files = package.files();
    const QList<MsiPackageMedia> &media = package.media();
    // Each medium's files by their keys, which name their cabinet entries.
    QList<QHash<QString, qsizetype>> byKey(media.size());
    QList<qint64> sizes(files.size(), -1);
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (files[i].media >= 0)
            byKey[files[i].media].insert(files[i].key, i);
    }
    for (qsizetype m = 0; m < media.size(); ++m) {
        if (media[m].cabinet.isEmpty())
            continue;
        const MsiCabinet *cabinet = opened.value(media[m].cabinet);
        if (!cabinet)
            return {};
        const QHash<QString, qsizetype> &numbers = byKey[m];
        cabinet->forEachEntry([&](const QString &name, quint32 size) {
            if (auto number = numbers.constFind(name); number != numbers.constEnd())
                sizes[*number] = size;
        });
    }
    return sizes;
}

// The tables and cabinet directories that installing reads (db null: the package did not open),
// as the reading to hand back.
QByteArray readForInstalling(LibmsiDatabase *db, const QByteArray &path)
{
    PackageReading &reading = keptToTheEnd(PackageReading());
    if (db) {
        CabinetOpening &cabinets = *new CabinetOpening(db, path); // kept to the end, as above
        GRef<LibmsiSummaryInfo> summary = GRef<LibmsiSummaryInfo>::take(libmsi_summary_info_new(db, 0, nullptr));
        reading.summaryTemplate = MsiGlib::summaryString(summary.get(), LIBMSI_PROPERTY_TEMPLATE);
        reading.summaryRevision = MsiGlib::summaryString(summary.get(), LIBMSI_PROPERTY_UUID);
        reading.summaryLastAuthor = MsiGlib::summaryString(summary.get(), LIBMSI_PROPERTY_LASTAUTHOR);
        reading.read = reading.package.read(db, &reading.error);
        // Joined in any case: what the child answers must include opening every cabinet.
        const QHash<QString, MsiCabinet *> &opened = cabinets.opened();
        if (reading.read)
            reading.cabinetSizes = cabinetSizes(reading.package, opened);
    } else {
        reading.error = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "It is not an installer package database."));
    }
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << reading.read << MsiText::recall(reading.error) << reading.package << reading.summaryTemplate
        << reading.summaryRevision << reading.summaryLastAuthor
        << QByteArray::fromRawData(reinterpret_cast<const char *>(reading.cabinetSizes.constData()),
                                   reading.cabinetSizes.size() * qsizetype(sizeof(qint64)));
    return bytes;
}

bool decodeReading(const QByteArray &bytes, PackageReading *reading)
{
    QDataStream in(bytes);
    in.setByteOrder(QDataStream::LittleEndian);
    MsiText error;
    QByteArray sizes; // the cabinet sizes as one block, as the child's machine stores them
    in >> reading->read >> error >> reading->package >> reading->summaryTemplate >> reading->summaryRevision >>
        reading->summaryLastAuthor >> sizes;
    reading->error = error.translated();
    const qsizetype count = sizes.size() / qsizetype(sizeof(qint64));
    if (sizes.size() % qsizetype(sizeof(qint64)) != 0 || (count != 0 && count != reading->package.files().size()))
        return false;
    reading->cabinetSizes.resize(count);
    if (count > 0)
        memcpy(reading->cabinetSizes.data(), sizes.constData(), size_t(sizes.size()));
    return in.status() == QDataStream::Ok && in.atEnd();
}

// The readers that run in the probe's child. Views hand back nothing: whether the reading ran to
// its end is the answer.
QByteArray readViews(const QByteArray &path)
{
    if (LibmsiDatabase *db = openReadOnly(path))
        readForViews(db);
    return {};
}

QByteArray readInstalling(const QByteArray &path)
{
    return readForInstalling(openReadOnly(path), path);
}

// Both in one child: a package is read for views (its status, its pages) and, in most runs,
// installed afterwards; the reading for installing is kept for then.
QByteArray readViewsAndInstalling(const QByteArray &path)
{
    LibmsiDatabase *db = openReadOnly(path);
    if (db)
        readForViews(db);
    return readForInstalling(db, path);
}

enum Reader : size_t { kViews, kInstalling, kViewsAndInstalling, kPatching, kCaching };

// One server for the process, made on first use and never destroyed: probes may run until the
// process ends, and the server ends with it.
MsiProbeServer &server()
{
    static MsiProbeServer *const instance = new MsiProbeServer(
        {&readViews, &readInstalling, &readViewsAndInstalling, &MsiPatch::readInChild, &MsiPackageCache::copyInChild});
    return *instance;
}

// A file as a probe found it. Its times change with every write, to the clock's tick.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const FileIdentity &other) const
    {
        auto same = [](const timespec &a, const timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
        return device == other.device && inode == other.inode && size == other.size && same(modified, other.modified) &&
               same(changed, other.changed);
    }
};

bool before(const timespec &a, const timespec &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The identity of the file at the path, false when there is none or when it cannot vouch for the
// contents: a file written during the current tick of the clock that stamps files could be written
// again within the same tick, with the same size, and keep the same times. A file last written
// before the tick in which it is identified gets later times from any later write.
bool settledIdentity(const QByteArray &path, FileIdentity *identity)
{
    timespec now{};
    struct stat info
    {};
    if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0 || stat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    *identity = {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
    return before(identity->modified, now) && before(identity->changed, now);
}

// What probes found of the packages of this run, by file: that the file reads safely and, until it
// is installed, the reading for installing it. An entry serves only while the file is the one that
// was read, unchanged; a probe that did not run to its end leaves none, so that the file is probed
// again.
class ReadingCache
{
public:
    // The readings kept together stay below this; beyond it only the verdicts are kept, and the
    // package is read again when it is installed.
    static constexpr qsizetype kMaxBytes = qsizetype(64) << 20;

    bool readsSafely(const FileIdentity &identity)
    {
        std::lock_guard lock(fMutex);
        return find(identity) != nullptr;
    }

    // The kept reading of the file, given up to the caller (a file is installed once).
    bool takeReading(const FileIdentity &identity, QByteArray *reading)
    {
        std::lock_guard lock(fMutex);
        Entry *entry = find(identity);
        if (!entry || entry->reading.isNull())
            return false;
        fBytes -= entry->reading.size();
        *reading = std::exchange(entry->reading, QByteArray());
        return true;
    }

    void remember(const FileIdentity &identity, QByteArray reading)
    {
        std::lock_guard lock(fMutex);
        Entry &entry = fEntries[{identity.device, identity.inode}];
        fBytes -= entry.reading.size();
        entry.identity = identity;
        entry.reading = fBytes + reading.size() <= kMaxBytes ? std::move(reading) : QByteArray();
        fBytes += entry.reading.size();
    }

private:
    struct Entry
    {
        FileIdentity identity;
        QByteArray reading; // null once given up, or when it was not kept
    };

    Entry *find(const FileIdentity &identity)
    {
        auto found = fEntries.find({identity.device, identity.inode});
        return found != fEntries.end() && found->second.identity == identity ? &found->second : nullptr;
    }

    std::mutex fMutex;
    std::map<std::pair<dev_t, ino_t>, Entry> fEntries; // guarded by fMutex
    qsizetype fBytes = 0;                              // guarded by fMutex
};

ReadingCache &cache()
{
    static ReadingCache *const instance = new ReadingCache;
    return *instance;
}

} // namespace

bool startServer()
{
    return server().start();
}

bool readsSafely(const QString &path)
{
    const QByteArray file = QFile::encodeName(path);
    FileIdentity identity;
    const bool settled = settledIdentity(file, &identity);
    if (settled && cache().readsSafely(identity))
        return true;
    QByteArray reading;
    if (server().probe(kViewsAndInstalling, file, &reading)) {
        // Kept only when the file stayed the one identified while it was read.
        FileIdentity after;
        if (settled && settledIdentity(file, &after) && after == identity)
            cache().remember(identity, std::move(reading));
        return true;
    }
    // Reading for installing goes further (the cabinets) than reading for views; what failed may
    // lie beyond what views read.
    return server().probe(kViews, file, nullptr);
}

bool readForInstall(const QString &path, PackageReading *reading)
{
    const QByteArray file = QFile::encodeName(path);
    FileIdentity identity;
    QByteArray bytes;
    if (!(settledIdentity(file, &identity) && cache().takeReading(identity, &bytes)) &&
        !server().probe(kInstalling, file, &bytes))
        return false;
    return decodeReading(bytes, reading);
}

bool readPatch(const QByteArray &request, QByteArray *answer)
{
    return server().probe(kPatching, request, answer);
}

bool copyPackage(const QByteArray &request, QByteArray *answer)
{
    return server().probe(kCaching, request, answer);
}

pid_t probeServer()
{
    return server().processId();
}

} // namespace MsiProbe
