#include "installer/msiinstaller.h"

#include <malloc.h>
#include <sys/statvfs.h>

#include <QBitArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "installer/msicabinet.h"
#include "installer/msicommandline.h"
#include "installer/msiglib.h"
#include "installer/msiinstalllock.h"
#include "installer/msikillpoint.h"
#include "installer/msipackage.h"
#include "installer/msipackagecache.h"
#include "installer/msipatch.h"
#include "installer/msipatchinfo.h"
#include "installer/msipending.h"
#include "installer/msiprobe.h"
#include "installer/msiproducts.h"
#include "installer/msistorage.h"
#include "installer/msitext.h"
#include "installer/msitransaction.h"

namespace {

// The service's texts for the user, translated in the context "MsiInstaller" by the catalogues
// the program has installed.
struct Text
{
    Q_DECLARE_TR_FUNCTIONS(MsiInstaller)
};

} // namespace

namespace MsiInstaller {

namespace {

// How long the installing thread waits for the extraction before it reports progress again.
constexpr int kWaitMilliseconds = 20;
// How many complete files wait in the staging folder before they are moved into place together:
// each batch costs one flush of the journal to the disk.
constexpr qsizetype kPlaceBatch = 512;

// Takes the lock for one installation and recovers what an interrupted one left: ERROR_SUCCESS,
// ERROR_INSTALL_ALREADY_RUNNING while another one runs, or ERROR_INSTALL_FAILURE, reported, when
// the lock cannot be taken or the interrupted installation cannot be undone. What the recovery
// had to leave (a root out of reach, damaged data set aside) is reported as warnings.
UINT takeInstallLock(MsiInstallLock &lock, MsiMessenger &messenger)
{
    switch (lock.acquire(MsiInstallLock::Installation)) {
    case MsiInstallLock::Acquired: {
        QString error;
        QStringList warnings;
        const bool recovered = MsiPending::recover(&error, &warnings);
        for (const QString &warning : warnings)
            messenger.warning(warning);
        if (recovered)
            return ERROR_SUCCESS;
        messenger.error(error);
        return ERROR_INSTALL_FAILURE;
    }
    case MsiInstallLock::Busy:
        messenger.error(QStringLiteral("Another installation is already in progress. Complete that installation "
                                       "before proceeding with this install."));
        return ERROR_INSTALL_ALREADY_RUNNING;
    case MsiInstallLock::Failed:
        break;
    }
    messenger.error(Text::tr("The installer's lock cannot be taken: %1.").arg(QString::fromLocal8Bit(strerror(errno))));
    return ERROR_INSTALL_FAILURE;
}

// A folder that a property of the command line chose: the package's folder `relative` (below the
// root, not the root itself) and every folder below it go to `absolute`.
struct ChosenFolder
{
    QString relative;
    QString absolute;
};

// One folder below which a target's files are written, in a transaction of its own.
struct Place
{
    QString root;
    QList<qsizetype> files; // the package's files that go here, by index
    QStringList folders;    // the declared folders that go here, below the root
    QStringList missing;    // the folders below the root to make, as found: moved whole
    // Each file's path below the root, as found there, in one compact table: per file of the
    // package its folder (an index into found, -1 when it goes elsewhere) and its name, which
    // shares the package's text unless the name was found in another case.
    QStringList found;
    QList<qint32> folderOf;
    QStringList names;
    QList<bool> inTree; // per file of the package: whether its folder is missing
    std::unique_ptr<MsiTransaction> transaction;
    QList<qsizetype> placed; // the files in place, by index
    QList<qsizetype> moved;  // the files extracted into the tree, which move with their folders

    bool holds(qsizetype file) const { return folderOf[file] >= 0; }
    QString relative(qsizetype file) const
    {
        const QString &folder = found[folderOf[file]];
        return folder.isEmpty() ? names[file] : folder + u'/' + names[file];
    }
    // Where the file of the index is extracted, below the staging folder.
    QString stagedName(qsizetype file) const
    {
        return inTree[file] ? MsiTransaction::treeName(relative(file)) : MsiTransaction::stagedName(file);
    }
};

// A product whose files are being written: where, and the record to keep when all is done.
struct Target
{
    QString root;
    QList<ChosenFolder> chosen; // the longest relative first
    MsiProductRecord record;    // files are added as they are written
    MsiProductRecord previous;  // the record before, when there was one
    bool hadPrevious = false;
    std::vector<Place> places; // the outermost of the root and the chosen folders
};

// The chosen folders as a product's record keeps them, and back; false when a recorded one is not
// a folder below the root (plain names) and an absolute, clean path.
QStringList recordedFolders(const QList<ChosenFolder> &chosen)
{
    QStringList recorded;
    for (const ChosenFolder &folder : chosen)
        recorded.append(folder.relative + u'\t' + folder.absolute);
    return recorded;
}

bool foldersFromRecord(const QStringList &recorded, QList<ChosenFolder> *chosen)
{
    chosen->clear();
    for (const QString &entry : recorded) {
        const ChosenFolder folder{entry.section(u'\t', 0, 0), entry.section(u'\t', 1)};
        const QStringList names = folder.relative.split(u'/');
        if (!entry.contains(u'\t') || QDir::isRelativePath(folder.absolute) ||
            QDir::cleanPath(folder.absolute) != folder.absolute ||
            std::any_of(names.cbegin(), names.cend(),
                        [](const QString &name) { return name.isEmpty() || name == u"." || name == u".."; }))
            return false;
        chosen->append(folder);
    }
    return true;
}

// Whether the path is the folder or lies below it (both absolute and clean).
bool within(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder == u"/" ? folder : folder + u'/');
}

// Where a folder of the package (below the root) goes for the target: the place and the path
// below its root.
std::pair<qsizetype, QString> destination(const Target &target, const QString &folder)
{
    QString absolute = folder.isEmpty() ? target.root : QDir(target.root).filePath(folder);
    for (const ChosenFolder &chosen : target.chosen) {
        if (folder == chosen.relative || folder.startsWith(chosen.relative + u'/')) {
            absolute = chosen.absolute + folder.mid(chosen.relative.size());
            break;
        }
    }
    for (qsizetype i = 0; i < qsizetype(target.places.size()); ++i) {
        const QString &root = target.places[size_t(i)].root;
        if (within(absolute, root))
            return {i, absolute == root ? QString() : absolute.mid(root.size() + (root == u"/" ? 0 : 1))};
    }
    return {0, folder}; // not reached: every chosen folder lies within a place
}

// The places of a target: its root and each chosen folder that lies within no other of them.
void makePlaces(Target &target)
{
    QStringList roots{target.root};
    for (const ChosenFolder &chosen : std::as_const(target.chosen))
        roots.append(chosen.absolute);
    target.places.clear();
    for (qsizetype i = 0; i < roots.size(); ++i) {
        bool inner = false;
        for (qsizetype j = 0; j < roots.size() && !inner; ++j)
            inner = roots[j] != roots[i] ? within(roots[i], roots[j]) : j < i;
        if (!inner) {
            Place place;
            place.root = roots[i];
            target.places.push_back(std::move(place));
        }
    }
}

// Whether two texts are equal, at once when they share their data (the files of one folder share
// its name).
bool sameText(const QString &a, const QString &b)
{
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

// Narrows *common (empty before the first path) to the folder that holds every path given so far
// (each absolute).
void narrowCommonFolder(QString *common, const QString &path)
{
    if (common->isEmpty())
        *common = QFileInfo(path).path();
    while (!(path.startsWith(*common + u'/') || *common == u"/"))
        *common = QFileInfo(*common).path();
}

// Free space on the volume of the root (or of its nearest existing parent).
bool enoughSpace(const QString &root, qint64 bytes, QString *error)
{
    QString existing = root;
    while (!QFileInfo::exists(existing) && QFileInfo(existing).path() != existing)
        existing = QFileInfo(existing).path();
    struct statvfs volume;
    if (statvfs(QFile::encodeName(existing).constData(), &volume) != 0)
        return true; // nothing to measure by: writing will tell
    const qint64 available = qint64(volume.f_bavail) * qint64(volume.f_frsize);
    if (available >= bytes)
        return true;
    *error = Text::tr("There is not enough space on the disk for %1: %2 bytes are needed, %3 are available.")
                 .arg(root)
                 .arg(bytes)
                 .arg(available);
    return false;
}

// Writes the files of one package (or patch) below each target's root, then the targets' records.
class Job
{
public:
    // storage: the package's storage, for its embedded cabinets (none when it has none); closed
    // once every file is in place.
    Job(MsiMessenger &messenger, GRef<GsfInfile> storage, const QString &packageFolder, const MsiPackage &package)
        : fMessenger(messenger), fStorage(std::move(storage)), fPackageFolder(packageFolder), fPackage(package)
    {}

    // Per file of the package, its size in its cabinet as the probe's child read the cabinets'
    // directories (MsiProbe::PackageReading::cabinetSizes); the cabinets are read here without it.
    void setCabinetSizes(QList<qint64> sizes) { fSizes = std::move(sizes); }

    // Runs once every file is in place, before the records are written: an error, or a null string.
    void setBeforeRecords(std::function<QString()> beforeRecords) { fBeforeRecords = std::move(beforeRecords); }

    UINT run(std::vector<Target> &targets, bool reboot)
    {
        UINT result = checkCabinets();
        if (result != ERROR_SUCCESS)
            return result;
        if (!fPackage.leftOut().isEmpty() &&
            !fMessenger.warning(QStringLiteral("The installer installs this package's files and folders only; it "
                                               "does not carry out its %1.")
                                    .arg(fPackage.leftOut().join(QStringLiteral(", ")))))
            return ERROR_INSTALL_USEREXIT;
        qint64 total = 0;
        QString error;
        for (Target &target : targets) {
            planPlaces(target);
            for (const Place &place : target.places) {
                qint64 bytes = 0;
                for (qsizetype file : place.files)
                    bytes += fSizes[file];
                if (!enoughSpace(place.root, bytes, &error))
                    return fail(error);
                total += bytes;
            }
        }
        if (!fMessenger.progressReset(total) ||
            !fMessenger.actionStart(QStringLiteral("InstallFiles"), Text::tr("Copying new files")))
            return ERROR_INSTALL_USEREXIT;
        if (!fPending.start(&error))
            return fail(error);
        for (Target &target : targets) {
            for (Place &place : target.places) {
                if ((result = installFiles(target, place)) != ERROR_SUCCESS)
                    return undo(targets, result);
            }
        }
        fStorage.reset();
        if (fBeforeRecords && !(error = fBeforeRecords()).isEmpty())
            return undo(targets, fail(error));
        if (!fMessenger.actionStart(QStringLiteral("RegisterProduct"), Text::tr("Registering product")))
            return undo(targets, ERROR_INSTALL_USEREXIT);
        if ((result = registerProducts(targets)) != ERROR_SUCCESS)
            return undo(targets, result);
        // From the mark on, an interruption is finished by the next call rather than undone.
        if (!fPending.markCompleted(&error)) {
            for (const Target &target : targets)
                restoreRecord(target);
            return undo(targets, fail(error));
        }
        MsiKillPoint::reached("completed");
        for (Target &target : targets) {
            for (Place &place : target.places) {
                if (place.transaction)
                    place.transaction->commit();
            }
        }
        fPending.finish();
        return reboot ? ERROR_SUCCESS_REBOOT_REQUIRED : ERROR_SUCCESS;
    }

private:
    UINT fail(const QString &error)
    {
        fMessenger.error(error);
        return ERROR_INSTALL_FAILURE;
    }

    // Rolls every place of every target back; the pending list goes only when nothing is left for
    // a later call to undo: every file back and every record restored.
    UINT undo(std::vector<Target> &targets, UINT result)
    {
        bool complete = fRecordsRestored;
        for (auto target = targets.rbegin(); target != targets.rend(); ++target) {
            for (auto place = target->places.rbegin(); place != target->places.rend(); ++place) {
                if (place->transaction)
                    complete = place->transaction->rollback() && complete;
            }
        }
        if (complete)
            fPending.finish();
        return result;
    }

    // Every file must come from a cabinet that holds it, before anything is written. What the
    // probe's child found in the cabinets' directories tells (setCabinetSizes()): the first cabinet
    // is then opened here while the places are prepared. Without it each cabinet is opened and
    // its directory read now.
    UINT checkCabinets()
    {
        const QList<MsiPackageFile> &files = fPackage.files();
        const QList<MsiPackageMedia> &media = fPackage.media();
        const bool measured = fSizes.size() == files.size();
        if (!measured)
            fSizes.fill(-1, files.size());
        for (qsizetype i = 0; i < files.size(); ++i) {
            const MsiPackageFile &file = files[i];
            if (file.media >= 0 && media[file.media].cabinet.isEmpty())
                return fail(Text::tr("The file %1 cannot be installed: the package is uncompressed, its files "
                                     "lie beside it rather than in a cabinet, and the installer installs "
                                     "files from cabinets only.")
                                .arg(file.name));
            if (file.media < 0)
                return fail(
                    Text::tr("The file %1 cannot be installed: no cabinet of the package carries it.").arg(file.name));
            fByMedia[file.media].append(i);
        }
        fMediaOrder = fByMedia.keys();
        std::sort(fMediaOrder.begin(), fMediaOrder.end());
        for (int m : fMediaOrder) {
            // Each file by its key, which the package's text holds: the extraction names files so.
            QHash<QString, qsizetype> &numbers = fNumbers[m];
            for (qsizetype i : fByMedia[m])
                numbers.insert(files[i].key, i);
            if (!measured) {
                QString error;
                std::unique_ptr<MsiCabinet> &cabinet = fOpenCabinets[m];
                cabinet = std::make_unique<MsiCabinet>();
                if (!cabinet->open(fStorage.get(), fPackageFolder, media[m].cabinet, &error))
                    return fail(MsiText::recall(error).translated());
                cabinet->forEachEntry([&](const QString &name, quint32 size) {
                    if (auto number = numbers.constFind(name); number != numbers.constEnd())
                        fSizes[*number] = size;
                });
            }
            for (qsizetype i : fByMedia[m]) {
                if (fSizes[i] < 0)
                    return fail(notInCabinet(i));
            }
        }
        // One cabinet opens at a time: libgsf reads the package's storage from one thread at once.
        if (measured && !fMediaOrder.isEmpty()) {
            const int first = fMediaOrder.first();
            fOpenCabinets[first] = std::make_unique<MsiCabinet>();
            fOpenCabinets[first]->startOpening(fStorage.get(), fPackageFolder, media[first].cabinet);
        }
        return ERROR_SUCCESS;
    }

    QString notInCabinet(qsizetype file) const
    {
        const MsiPackageFile &row = fPackage.files()[file];
        return Text::tr("The file %1 cannot be installed because it cannot be found in the cabinet %2. This could "
                        "indicate a problem with this package.")
            .arg(row.name, fPackage.media()[row.media].cabinet);
    }

    // Which place each file and declared folder of the package goes to.
    void planPlaces(Target &target)
    {
        makePlaces(target);
        const QList<MsiPackageFile> &files = fPackage.files();
        // Files of one folder mostly come one after the other, and share its text.
        const QString *folder = nullptr;
        qsizetype place = 0;
        for (qsizetype i = 0; i < files.size(); ++i) {
            if (!folder || !sameText(*folder, files[i].directory)) {
                folder = &files[i].directory;
                place = destination(target, *folder).first;
            }
            target.places[size_t(place)].files.append(i);
        }
        for (const QString &declared : fPackage.folders()) {
            const auto [at, relative] = destination(target, declared);
            target.places[size_t(at)].folders.append(relative);
        }
    }

    UINT installFiles(Target &target, Place &place)
    {
        // A root that receives nothing (all its files went to chosen folders) is not even made.
        if (place.files.isEmpty() && place.folders.isEmpty())
            return ERROR_SUCCESS;
        QString error;
        place.transaction = std::make_unique<MsiTransaction>(place.root);
        if (!place.transaction->begin(fPending, &error))
            return fail(error);
        // The paths as a file system that ignores case, as the one packages are made for does,
        // finds them: of the folders whose names differ only in case, the one already there, else
        // the first one that the package's files (in their order) or declared folders name. Each
        // folder of the package is looked up once.
        const QList<MsiPackageFile> &files = fPackage.files();
        QHash<QString, qint32> folderIndex; // by the package's folder: its index in place.found
        QList<bool> folderMissing;
        QSet<QString> wanted;
        place.folderOf.fill(-1, files.size());
        place.names.resize(files.size());
        place.inTree.fill(false, files.size());
        const QString *previous = nullptr; // the folder of the file before and its index
        qint32 previousIndex = -1;
        for (qsizetype file : std::as_const(place.files)) {
            if (previous && sameText(*previous, files[file].directory)) {
                place.folderOf[file] = previousIndex;
                place.names[file] = place.transaction->nameAsFound(place.found[previousIndex], files[file].name);
                place.inTree[file] = folderMissing[previousIndex];
                continue;
            }
            auto known = folderIndex.constFind(files[file].directory);
            if (known == folderIndex.constEnd()) {
                const QString path = place.transaction->pathAsFound(destination(target, files[file].directory).second);
                wanted.insert(path);
                place.found.append(path);
                folderMissing.append(place.transaction->isMissing(path));
                known = folderIndex.insert(files[file].directory, qint32(place.found.size() - 1));
            }
            place.folderOf[file] = *known;
            place.names[file] = place.transaction->nameAsFound(place.found[*known], files[file].name);
            place.inTree[file] = folderMissing[*known];
            previous = &files[file].directory;
            previousIndex = *known;
        }
        for (const QString &folder : std::as_const(place.folders))
            wanted.insert(place.transaction->pathAsFound(folder));
        QStringList missing;
        for (const QString &path : std::as_const(wanted)) {
            if (place.transaction->isMissing(path))
                missing.append(path);
        }
        missing.sort();
        if (!place.transaction->prepareTree(missing, &error) ||
            !place.transaction->prepareStaging(files.size(), &error))
            return fail(error);
        for (const QString &folder : std::as_const(place.folders)) {
            const QString found = place.transaction->pathAsFound(folder);
            const QString path = found.isEmpty() ? place.root : QDir(place.root).filePath(found);
            if (!target.record.folders.contains(path))
                target.record.folders.append(path);
        }
        for (int m : fMediaOrder) {
            UINT result = extract(place, m);
            if (result != ERROR_SUCCESS)
                return result;
        }
        place.transaction->forgetNames();
        // The missing folders move into place whole once every file in them is complete.
        if (!place.transaction->moveFolders(&error))
            return fail(error);
        place.placed.append(place.moved);
        place.moved = {};
        std::sort(place.placed.begin(), place.placed.end());
        return ERROR_SUCCESS;
    }

    // Extracts one cabinet's files of the place into the staging folder while reporting each file
    // and the bytes done. A file is complete once the next one has begun; complete files are moved
    // into place in batches while the extraction goes on, each batch journalled with one flush to
    // the disk.
    UINT extract(Place &place, int m)
    {
        const QList<MsiPackageFile> &files = fPackage.files();
        // The check's numbers serve the place that holds every file of the cabinet as they are.
        QHash<QString, qsizetype> numbers;
        const QList<qsizetype> &inCabinet = fByMedia[m];
        if (std::all_of(inCabinet.cbegin(), inCabinet.cend(), [&](qsizetype i) { return place.holds(i); })) {
            numbers = std::exchange(fNumbers[m], {});
        } else {
            for (qsizetype i : inCabinet) {
                if (place.holds(i))
                    numbers.insert(files[i].key, i);
            }
        }
        if (numbers.isEmpty())
            return ERROR_SUCCESS;
        // The first place extracts the cabinet that the check opened (or began to open); each
        // further one opens it anew. The cabinet is kept until the job ends: its thread frees its
        // directory meanwhile.
        std::unique_ptr<MsiCabinet> opened = std::exchange(fOpenCabinets[m], nullptr);
        QString error;
        if (opened && !opened->waitOpened(&error))
            return fail(MsiText::recall(error).translated());
        if (!opened) {
            opened = std::make_unique<MsiCabinet>();
            if (!opened->open(fStorage.get(), fPackageFolder, fPackage.media()[m].cabinet, &error))
                return fail(MsiText::recall(error).translated());
        }
        MsiCabinet &cabinet = *fExtracted.emplace_back(std::move(opened));
        const qsizetype expected = numbers.size();
        cabinet.startExtraction(place.transaction->stagingPath(), std::move(numbers),
                                [&place](qsizetype file) { return place.stagedName(file); });
        // Every path is found: the names read for that are given back while the extraction runs.
        place.transaction->forgetNames();
        QList<qsizetype> begun; // in the order extracted; all but the last one complete
        qsizetype complete = 0; // the complete ones, counted in fDone
        qsizetype inPlace = 0;  // the complete ones moved into place, or noted to move with their folder
        auto placeUpTo = [&](qsizetype upTo) {
            QList<std::pair<QString, QString>> batch;
            QStringList extracted;
            for (qsizetype i = inPlace; i < upTo; ++i) {
                if (place.inTree[begun[i]])
                    extracted.append(place.relative(begun[i]));
                else
                    batch.append({MsiTransaction::stagedName(begun[i]), place.relative(begun[i])});
            }
            if (!place.transaction->noteExtracted(extracted, &error) || !place.transaction->place(batch, &error))
                return false;
            for (; inPlace < upTo; ++inPlace)
                (place.inTree[begun[inPlace]] ? place.moved : place.placed).append(begun[inPlace]);
            return true;
        };
        auto completeUpTo = [&](qsizetype upTo) {
            for (; complete < upTo; ++complete)
                fDone += fSizes[begun[complete]];
        };
        for (bool ended = false; !ended;) {
            const qsizetype known = begun.size();
            ended = cabinet.waitExtraction(kWaitMilliseconds, &begun);
            for (qsizetype k = known; k < begun.size(); ++k) {
                const qsizetype index = begun[k];
                MsiKillPoint::reached("extracting");
                if (!fMessenger.wantsActionData())
                    continue;
                const QString &folder = place.found[place.folderOf[index]];
                fMessenger.actionData(
                    Text::tr("File: %1,  Directory: %2,  Size: %3")
                        .arg(files[index].name, folder.isEmpty() ? place.root : QDir(place.root).filePath(folder))
                        .arg(fSizes[index]));
            }
            completeUpTo(begun.size() - 1);
            if (complete - inPlace >= kPlaceBatch && !placeUpTo(complete))
                return fail(error);
            qint64 partial = 0;
            if (complete < begun.size())
                partial =
                    qMin<qint64>(fSizes[begun.last()], place.transaction->stagedSize(place.stagedName(begun.last())));
            fMessenger.progressTo(fDone + partial);
            if (fMessenger.cancelled())
                return ERROR_INSTALL_USEREXIT; // the cabinet's destructor stops the extraction
        }
        error = cabinet.extractionError();
        if (!error.isNull())
            return fail(error);
        // The check before writing read the cabinet's directory in the probe's child; a cabinet
        // changed since may lack a file.
        QBitArray extracted(files.size());
        for (qsizetype file : std::as_const(begun))
            extracted.setBit(file);
        if (extracted.count(true) != expected) {
            for (qsizetype i : inCabinet) {
                if (place.holds(i) && !extracted.testBit(i))
                    return fail(notInCabinet(i));
            }
        }
        completeUpTo(begun.size());
        if (!placeUpTo(begun.size()))
            return fail(error);
        fMessenger.progressTo(fDone);
        return fMessenger.cancelled() ? ERROR_INSTALL_USEREXIT : ERROR_SUCCESS;
    }

    UINT registerProducts(std::vector<Target> &targets)
    {
#ifdef __GLIBC__
        // The extraction's tables (the cabinet's list of its files above all) went back to the
        // allocator in small blocks, which it keeps: handed back to the system now, their pages do
        // not stay resident beside the record's text of every path built below.
        malloc_trim(0);
#endif
        for (qsizetype i = 0; i < qsizetype(targets.size()); ++i) {
            MsiProductRecord &record = targets[i].record;
            // The record's files as it keeps them, built as one text: those recorded before, then
            // each one written that is new. A string per path beside it would double the memory
            // that tens of thousands of paths take.
            const QSet<QString> known(record.files.cbegin(), record.files.cend());
            qsizetype size = 0;
            for (const QString &path : std::as_const(record.files))
                size += path.size() + 1;
            for (const Place &place : targets[i].places) {
                for (qsizetype file : place.placed)
                    size += place.root.size() + place.relative(file).size() + 2;
            }
            QString files;
            files.reserve(size);
            for (const QString &path : std::as_const(record.files))
                files.append(path).append(QChar(0));
            QString common;
            for (const Place &place : targets[i].places) {
                const QDir root(place.root);
                for (qsizetype file : place.placed) {
                    const QString path = root.filePath(place.relative(file));
                    narrowCommonFolder(&common, path);
                    if (!known.contains(path))
                        files.append(path).append(QChar(0));
                }
            }
            if (record.installLocation.isEmpty())
                record.installLocation = common.isEmpty() ? targets[i].root : common;
            QString error;
            if (!fPending.rememberRecord(record.code, targets[i].hadPrevious ? &targets[i].previous : nullptr,
                                         &error)) {
                for (qsizetype j = i - 1; j >= 0; --j)
                    restoreRecord(targets[j]);
                return fail(error);
            }
            LONG result = MsiProducts::write(record, files);
            MsiKillPoint::reached("registered");
            if (result == ERROR_SUCCESS)
                continue;
            for (qsizetype j = i; j >= 0; --j)
                restoreRecord(targets[j]);
            return fail(Text::tr("The product %1 could not be registered: %2")
                            .arg(record.code, MsiProducts::errorText(result)));
        }
        return ERROR_SUCCESS;
    }

    // Restoring a record is part of the rollback: while it has not succeeded, the pending list
    // stays, and the next call of the service restores the record from it.
    void restoreRecord(const Target &target)
    {
        QString error;
        if (MsiPending::restoreRecord(target.record.code, target.hadPrevious ? &target.previous : nullptr, &error))
            return;
        fRecordsRestored = false;
        fMessenger.warning(error + QStringLiteral(" It is restored at the next installation or start of the program."));
    }

    MsiMessenger &fMessenger;
    GRef<GsfInfile> fStorage;
    std::function<QString()> fBeforeRecords;
    QString fPackageFolder;
    const MsiPackage &fPackage;
    QList<qint64> fSizes;                           // per file of the package
    QHash<int, QList<qsizetype>> fByMedia;          // files per medium
    QHash<int, QHash<QString, qsizetype>> fNumbers; // per medium, its files by their keys
    QList<int> fMediaOrder;
    std::map<int, std::unique_ptr<MsiCabinet>> fOpenCabinets; // opened by the check, not yet extracted
    std::vector<std::unique_ptr<MsiCabinet>> fExtracted;      // freed on their threads meanwhile
    qint64 fDone = 0;                                         // bytes of all files extracted whole so far
    MsiPending fPending;
    bool fRecordsRestored = true; // false once a record could not be put back
};

// A package as the probe read it and, when a cabinet is embedded in it, the package's storage
// opened for that cabinet's stream: its tables are not read again.
struct OpenedPackage
{
    MsiProbe::PackageReading reading;
    GRef<GsfInfile> storage;
};

// False when the package cannot be read safely or opened; a package whose tables are not valid is
// opened with reading.read false.
bool openPackage(const QString &path, OpenedPackage *opened)
{
    if (!MsiProbe::readForInstall(path, &opened->reading))
        return false;
    const QList<MsiPackageMedia> &media = opened->reading.package.media();
    if (!opened->reading.read ||
        std::none_of(media.cbegin(), media.cend(), [](const MsiPackageMedia &m) { return m.cabinet.startsWith(u'#'); }))
        return true;
    QString error;
    opened->storage = MsiStorage::open(path, &error);
    return bool(opened->storage);
}

bool isReadableFile(const QString &path)
{
    QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.isReadable();
}

bool rebootRequested(const QHash<QString, QString> &packageProperties, const QHash<QString, QString> &commandLine)
{
    QString reboot = commandLine.value(QStringLiteral("REBOOT"), packageProperties.value(QStringLiteral("REBOOT")));
    return reboot.compare(QStringLiteral("Force"), Qt::CaseInsensitive) == 0;
}

// The public properties of the command line; false, reported, when it is malformed.
bool readCommandLine(const QString &text, MsiMessenger &messenger, QHash<QString, QString> *properties)
{
    QHash<QString, QString> all;
    if (!MsiCommandLine::parse(text, &all)) {
        // Named as given, but cut short: a command line can be of any length.
        constexpr qsizetype kShown = 200;
        messenger.error(QStringLiteral("The command line \"%1\" is not valid: it must be PROPERTY=value pairs "
                                       "separated by blanks, with every quote closed.")
                            .arg(text.size() > kShown ? text.left(kShown) + QStringLiteral("...") : text));
        return false;
    }
    properties->clear();
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        if (MsiCommandLine::isPublicName(it.key()))
            properties->insert(it.key(), it.value());
    }
    return true;
}

// Applies a patch made as transforms to each target that it fits, one after the other: the
// transforms turn the product's cached package into the patched one, and the files that this adds
// or changes come from the patch's cabinets. Refused, with the reason, when it fits no target or
// cannot be applied to one; a target is recorded as patched only once its files are in place.
UINT applyStandardPatch(MsiMessenger &messenger, const QString &patchPath, const QStringList &transforms,
                        std::vector<Target> &targets, const QHash<QString, QString> &arguments)
{
    QStringList misfits;
    std::vector<std::pair<Target *, MsiPatch::Reading>> fitting;
    for (Target &target : targets) {
        const QString cached = MsiPackageCache::path(target.record.code);
        if (!QFileInfo::exists(cached)) {
            misfits.append(Text::tr("The product %1 was installed without a cached package, to which "
                                    "the transforms would be applied.")
                               .arg(target.record.code));
            continue;
        }
        QTemporaryDir scratch;
        MsiPatch::Reading reading;
        if (!scratch.isValid() ||
            !MsiPatch::readForProduct(patchPath, transforms, target.record.code, cached, scratch.path(), &reading)) {
            messenger.error(Text::tr("This patch package could not be read safely."));
            return ERROR_PATCH_PACKAGE_INVALID;
        }
        if (reading.misfit) {
            misfits.append(reading.error);
            continue;
        }
        if (!reading.error.isEmpty()) {
            messenger.error(Text::tr("This patch package cannot be applied. %1").arg(reading.error));
            return ERROR_PATCH_PACKAGE_INVALID;
        }
        fitting.emplace_back(&target, std::move(reading));
    }
    if (targets.empty())
        return ERROR_SUCCESS;
    if (fitting.empty()) {
        messenger.error(Text::tr("This patch package fits no installed product. %1").arg(misfits.join(u' ')));
        return ERROR_PATCH_TARGET_NOT_FOUND;
    }
    UINT result = ERROR_SUCCESS;
    for (auto &[target, reading] : fitting) {
        QString unused;
        GRef<GsfInfile> storage = MsiStorage::open(patchPath, &unused);
        if (!storage) {
            messenger.error(Text::tr("This patch package could not be opened."));
            return ERROR_PATCH_PACKAGE_INVALID;
        }
        const QString version = reading.package.properties().value(QStringLiteral("ProductVersion"));
        if (!version.isEmpty())
            target->record.version = version;
        messenger.setCaption(target->record.name);
        std::vector<Target> one;
        one.push_back(std::move(*target));
        Job job(messenger, std::move(storage), QFileInfo(patchPath).absolutePath(), reading.package);
        result = job.run(one, rebootRequested(reading.package.properties(), arguments));
        if (result != ERROR_SUCCESS && result != ERROR_SUCCESS_REBOOT_REQUIRED)
            return result;
    }
    return result;
}

// A folder that the command line names: absolute, else reported.
bool isAbsoluteFolder(const QString &name, const QString &value, MsiMessenger &messenger)
{
    if (!QDir::isRelativePath(value))
        return true;
    messenger.error(QStringLiteral("The folder %1=%2 on the command line is not an absolute path.").arg(name, value));
    return false;
}

// The folders that the command line's properties choose: each property that names a folder of the
// package below the root (an empty value keeps the package's folder), added to *used. False,
// reported, when one is not an absolute path.
bool chooseFolders(const QHash<QString, QString> &arguments, const MsiPackage &package, MsiMessenger &messenger,
                   QList<ChosenFolder> *chosen, QSet<QString> *used)
{
    chosen->clear();
    for (auto it = arguments.cbegin(); it != arguments.cend(); ++it) {
        const QString relative = package.directories().value(it.key());
        if (relative.isEmpty() || it.key() == u"TARGETDIR" || it.value().isEmpty())
            continue;
        if (!isAbsoluteFolder(it.key(), it.value(), messenger))
            return false;
        chosen->append(ChosenFolder{relative, QDir::cleanPath(it.value())});
        used->insert(it.key());
    }
    // The deepest folder first, so that it wins over a folder above it; ties by the chosen path.
    std::sort(chosen->begin(), chosen->end(), [](const ChosenFolder &a, const ChosenFolder &b) {
        return a.relative.size() != b.relative.size() ? a.relative.size() > b.relative.size() : a.absolute < b.absolute;
    });
    return true;
}

// Names the properties of the command line that change nothing (all but those in used) in one
// warning; false when the answer cancels the run.
bool warnUnused(const QHash<QString, QString> &arguments, const QSet<QString> &used, MsiMessenger &messenger)
{
    QStringList unused;
    for (auto it = arguments.cbegin(); it != arguments.cend(); ++it) {
        if (!used.contains(it.key()))
            unused.append(it.key());
    }
    if (unused.isEmpty())
        return true;
    unused.sort();
    return messenger.warning(
        QStringLiteral("The installer does not use the properties %1 of the command line; they change nothing.")
            .arg(unused.join(QStringLiteral(", "))));
}

} // namespace

QString defaultTargetRoot()
{
    QString root = qEnvironmentVariable("NOX_INSTALL_ROOT");
    if (!root.isEmpty())
        return QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/kavix/drive");
}

UINT installProduct(const MsiUiSettings &ui, const QString &packagePath, const QString &commandLine)
{
    MsiMessenger messenger(ui);
    QHash<QString, QString> arguments;
    if (!readCommandLine(commandLine, messenger, &arguments))
        return ERROR_INVALID_COMMAND_LINE;
    QString root = arguments.value(QStringLiteral("TARGETDIR"));
    if (root.isEmpty())
        root = defaultTargetRoot();
    else if (!isAbsoluteFolder(QStringLiteral("TARGETDIR"), root, messenger))
        return ERROR_INVALID_COMMAND_LINE;
    root = QDir::cleanPath(root);

    MsiInstallLock lock;
    if (const UINT locked = takeInstallLock(lock, messenger); locked != ERROR_SUCCESS)
        return locked;

    if (!isReadableFile(packagePath)) {
        messenger.error(QStringLiteral("This installation package could not be opened: %1 is no file that can be "
                                       "read.")
                            .arg(packagePath));
        return ERROR_INSTALL_PACKAGE_OPEN_FAILED;
    }
    OpenedPackage opened;
    if (!openPackage(packagePath, &opened)) {
        messenger.error(opened.reading.error.isEmpty()
                            ? Text::tr("The installation package %1 could not be opened.").arg(packagePath)
                            : Text::tr("The installation package %1 could not be opened: %2")
                                  .arg(packagePath, opened.reading.error));
        return ERROR_INSTALL_PACKAGE_INVALID;
    }
    if (!opened.reading.read) {
        messenger.error(
            Text::tr("The installation package %1 cannot be installed. %2").arg(packagePath, opened.reading.error));
        return ERROR_INSTALL_PACKAGE_INVALID;
    }
    const MsiPackage &package = opened.reading.package;
    const QHash<QString, QString> &properties = package.properties();
    Target target;
    target.root = root;
    target.record.code = properties.value(QStringLiteral("ProductCode")).toUpper();
    target.record.name = properties.value(QStringLiteral("ProductName"));
    target.record.version = properties.value(QStringLiteral("ProductVersion"));
    target.record.targetRoot = root;
    if (!MsiProducts::isProductCode(target.record.code) || target.record.version.isEmpty()) {
        messenger.error(Text::tr("This installation package has no valid ProductCode and ProductVersion."));
        return ERROR_INSTALL_PACKAGE_INVALID;
    }
    messenger.setCaption(target.record.name);

    MsiProductRecord installed;
    LONG found = MsiProducts::read(target.record.code, &installed);
    if (found == ERROR_SUCCESS) {
        if (installed.version == target.record.version)
            return ERROR_SUCCESS;
        messenger.error(QStringLiteral("Another version of this product (%1) is already installed. Installation "
                                       "of this version (%2) cannot continue.")
                            .arg(installed.version, target.record.version));
        return ERROR_PRODUCT_VERSION;
    }
    if (found != ERROR_FILE_NOT_FOUND) {
        messenger.error(Text::tr("The installed products cannot be read: %1").arg(MsiProducts::errorText(found)));
        return ERROR_INSTALL_FAILURE;
    }
    QSet<QString> used{QStringLiteral("TARGETDIR"), QStringLiteral("REBOOT")};
    if (!chooseFolders(arguments, package, messenger, &target.chosen, &used))
        return ERROR_INVALID_COMMAND_LINE;
    target.record.chosenFolders = recordedFolders(target.chosen);
    if (!warnUnused(arguments, used, messenger))
        return ERROR_INSTALL_USEREXIT;

    // The package's database is kept for the patches of the product; it goes when the product does.
    // It is copied (in the probe's child) while the files are written, and must be there before
    // the product is recorded.
    const QString code = target.record.code;
    MsiPackageCache::removeOrphans();
    std::future<QString> caching = std::async(std::launch::async, [&] {
        QString error;
        return MsiPackageCache::store(code, packagePath, package, &error) ? QString() : error;
    });
    std::vector<Target> targets;
    targets.push_back(std::move(target));
    Job job(messenger, std::move(opened.storage), QFileInfo(packagePath).absolutePath(), package);
    job.setCabinetSizes(std::move(opened.reading.cabinetSizes));
    job.setBeforeRecords([&caching] { return caching.get(); });
    const UINT result = job.run(targets, rebootRequested(properties, arguments));
    if (caching.valid())
        caching.wait(); // the run ended before it asked: the copy is removed below
    if (result != ERROR_SUCCESS && result != ERROR_SUCCESS_REBOOT_REQUIRED)
        MsiPackageCache::remove(code);
    return result;
}

UINT applyPatch(const MsiUiSettings &ui, const QString &patchPath, const QString &commandLine)
{
    MsiMessenger messenger(ui);
    QHash<QString, QString> arguments;
    if (!readCommandLine(commandLine, messenger, &arguments))
        return ERROR_INVALID_COMMAND_LINE;

    MsiInstallLock lock;
    if (const UINT locked = takeInstallLock(lock, messenger); locked != ERROR_SUCCESS)
        return locked;

    if (!isReadableFile(patchPath)) {
        messenger.error(
            QStringLiteral("This patch package could not be opened: %1 is no file that can be read.").arg(patchPath));
        return ERROR_PATCH_PACKAGE_OPEN_FAILED;
    }
    OpenedPackage opened;
    if (!openPackage(patchPath, &opened)) {
        messenger.error(Text::tr("The patch package %1 could not be opened.").arg(patchPath));
        return ERROR_PATCH_PACKAGE_INVALID;
    }
    MsiPatchInfo::Codes codes;
    QString error = opened.reading.error;
    if (!MsiPatchInfo::parse(opened.reading.summaryTemplate, opened.reading.summaryRevision, &codes))
        error = Text::tr("It names no product to patch, or has no valid patch code.");
    if (!error.isEmpty() || !opened.reading.read) {
        messenger.error(Text::tr("The patch package %1 is not valid. %2").arg(patchPath, error));
        return ERROR_PATCH_PACKAGE_INVALID;
    }
    const MsiPackage &package = opened.reading.package;

    std::vector<Target> targets;
    bool anyInstalled = false;
    for (const QString &code : codes.products) {
        MsiProductRecord installed;
        LONG found = MsiProducts::read(code, &installed);
        if (found == ERROR_FILE_NOT_FOUND)
            continue;
        if (found != ERROR_SUCCESS) {
            messenger.error(Text::tr("The installed products cannot be read: %1").arg(MsiProducts::errorText(found)));
            return ERROR_INSTALL_FAILURE;
        }
        if (QDir::isRelativePath(installed.targetRoot)) {
            messenger.error(Text::tr("The record of the product %1 names no valid target folder.").arg(code));
            return ERROR_INSTALL_FAILURE;
        }
        anyInstalled = true;
        if (installed.patches.contains(codes.patch, Qt::CaseInsensitive))
            continue;
        Target target;
        // The patch's files go where the product's went, in the folders its command line chose.
        if (!foldersFromRecord(installed.chosenFolders, &target.chosen)) {
            messenger.error(Text::tr("The record of the product %1 names no valid chosen folder.").arg(code));
            return ERROR_INSTALL_FAILURE;
        }
        target.root = installed.targetRoot;
        target.previous = installed;
        target.hadPrevious = true;
        target.record = installed;
        target.record.patches.append(codes.patch);
        targets.push_back(std::move(target));
    }
    if (!anyInstalled) {
        messenger.error(Text::tr("No product that this patch updates is installed (it updates %1).")
                            .arg(codes.products.join(QStringLiteral(", "))));
        return ERROR_PATCH_TARGET_NOT_FOUND;
    }
    const QString &lastAuthor = opened.reading.summaryLastAuthor;
    const MsiPatch::Form form = MsiPatch::formOf(package, lastAuthor);
    if (form == MsiPatch::Form::Transforms)
        return applyStandardPatch(messenger, patchPath, MsiPatch::transformNames(lastAuthor), targets, arguments);
    // A patch that carries no files of its own would be recorded while nothing changed.
    if (form == MsiPatch::Form::Nothing) {
        messenger.error(Text::tr("This patch package cannot be applied. It carries no files and no transforms."));
        return ERROR_PATCH_PACKAGE_INVALID;
    }
    if (targets.empty())
        return ERROR_SUCCESS;
    if (!warnUnused(arguments, {QStringLiteral("REBOOT")}, messenger))
        return ERROR_INSTALL_USEREXIT;
    messenger.setCaption(targets.front().record.name);
    Job job(messenger, std::move(opened.storage), QFileInfo(patchPath).absolutePath(), package);
    job.setCabinetSizes(std::move(opened.reading.cabinetSizes));
    return job.run(targets, rebootRequested(package.properties(), arguments));
}

} // namespace MsiInstaller
