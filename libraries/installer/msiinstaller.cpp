#include "installer/msiinstaller.h"

#include <sys/statvfs.h>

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
#include "installer/msitransaction.h"

namespace {

// The service's texts for the user, translated in the context "MsiInstaller" by the catalogues
// the program has installed.
struct Text
{
    Q_DECLARE_TR_FUNCTIONS(MsiInstaller)
};

// Why a package could not be read, translated here: the reader runs in a child process that
// translates nothing, and marks its own texts for this context.
QString readingError(const MsiProbe::PackageReading &reading)
{
    return QCoreApplication::translate("MsiInstaller", reading.error.toUtf8().constData());
}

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
        return ERROR_INSTALL_ALREADY_RUNNING;
    case MsiInstallLock::Failed:
        break;
    }
    messenger.error(Text::tr("The installer's lock cannot be taken: %1.").arg(QString::fromLocal8Bit(strerror(errno))));
    return ERROR_INSTALL_FAILURE;
}

// A product whose files are being written: where, and the record to keep when all is done.
struct Target
{
    QString root;
    MsiProductRecord record;   // files are added as they are written
    MsiProductRecord previous; // the record before, when there was one
    bool hadPrevious = false;
    QList<qsizetype> placed; // the package's files in place, by index
    std::unique_ptr<MsiTransaction> transaction;
};

// The folder that holds every path given (each absolute); the root when there are none.
QString commonFolder(const QStringList &paths, const QString &root)
{
    if (paths.isEmpty())
        return root;
    QString common = QFileInfo(paths.first()).path();
    for (const QString &path : paths) {
        while (!(path.startsWith(common + u'/') || common == u"/"))
            common = QFileInfo(common).path();
    }
    return common;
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
    // db: the package opened for its embedded cabinets (none when it has none); closed once every
    // file is in place.
    Job(MsiMessenger &messenger, GRef<LibmsiDatabase> db, const QString &packageFolder, const MsiPackage &package)
        : fMessenger(messenger), fDatabase(std::move(db)), fPackageFolder(packageFolder), fPackage(package)
    {}

    UINT run(std::vector<Target> &targets, bool reboot)
    {
        UINT result = checkCabinets();
        if (result != ERROR_SUCCESS)
            return result;
        qint64 perTarget = 0;
        for (quint32 size : fSizes)
            perTarget += size;
        QString error;
        for (const Target &target : targets) {
            if (!enoughSpace(target.root, perTarget, &error))
                return fail(error);
        }
        if (!fMessenger.progressReset(perTarget * qint64(targets.size())) ||
            !fMessenger.actionStart(QStringLiteral("InstallFiles"), Text::tr("Copying new files")))
            return ERROR_INSTALL_USEREXIT;
        if (!fPending.start(&error))
            return fail(error);
        for (Target &target : targets) {
            if ((result = installFiles(target)) != ERROR_SUCCESS)
                return undo(targets, result);
        }
        fDatabase.reset(); // its tables' memory is not needed for the records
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
        for (Target &target : targets)
            target.transaction->commit();
        fPending.finish();
        return reboot ? ERROR_SUCCESS_REBOOT_REQUIRED : ERROR_SUCCESS;
    }

private:
    UINT fail(const QString &error)
    {
        fMessenger.error(error);
        return ERROR_INSTALL_FAILURE;
    }

    // Rolls every target back; the pending list goes only when nothing is left for a later call
    // to undo: every file back and every record restored.
    UINT undo(std::vector<Target> &targets, UINT result)
    {
        bool complete = fRecordsRestored;
        for (qsizetype i = qsizetype(targets.size()) - 1; i >= 0; --i) {
            if (targets[i].transaction)
                complete = targets[i].transaction->rollback() && complete;
        }
        if (complete)
            fPending.finish();
        return result;
    }

    // Every file must come from a cabinet that holds it, before anything is written.
    UINT checkCabinets()
    {
        const QList<MsiPackageFile> &files = fPackage.files();
        const QList<MsiPackageMedia> &media = fPackage.media();
        fSizes.fill(0, files.size());
        for (qsizetype i = 0; i < files.size(); ++i) {
            const MsiPackageFile &file = files[i];
            if (file.media < 0 || media[file.media].cabinet.isEmpty())
                return fail(
                    Text::tr("The file %1 cannot be installed: no cabinet of the package carries it.").arg(file.name));
            fByMedia[file.media].append(i);
        }
        fMediaOrder = fByMedia.keys();
        std::sort(fMediaOrder.begin(), fMediaOrder.end());
        for (int m : fMediaOrder) {
            QString error;
            std::unique_ptr<MsiCabinet> &cabinet = fOpenCabinets[m];
            cabinet = std::make_unique<MsiCabinet>();
            if (!cabinet->open(fDatabase.get(), fPackageFolder, media[m].cabinet, &error))
                return fail(error);
            const QHash<QString, quint32> entries = cabinet->entries();
            for (qsizetype i : fByMedia[m]) {
                auto entry = entries.constFind(files[i].key);
                if (entry == entries.constEnd())
                    return fail(Text::tr("The file %1 cannot be installed because it cannot be found in the "
                                         "cabinet %2. This could indicate a problem with this package.")
                                    .arg(files[i].name, media[m].cabinet));
                fSizes[i] = *entry;
            }
        }
        return ERROR_SUCCESS;
    }

    UINT installFiles(Target &target)
    {
        QString error;
        target.transaction = std::make_unique<MsiTransaction>(target.root);
        if (!target.transaction->begin(fPending, &error))
            return fail(error);
        QSet<QString> folders(fPackage.folders().cbegin(), fPackage.folders().cend());
        for (const MsiPackageFile &file : fPackage.files())
            folders.insert(file.directory);
        QStringList ordered(folders.begin(), folders.end());
        ordered.sort();
        if (!target.transaction->makeFolders(ordered, &error) ||
            !target.transaction->prepareStaging(fPackage.files().size(), &error))
            return fail(error);
        for (const QString &folder : fPackage.folders()) {
            const QString path = folder.isEmpty() ? target.root : QDir(target.root).filePath(folder);
            if (!target.record.folders.contains(path))
                target.record.folders.append(path);
        }
        for (int m : fMediaOrder) {
            UINT result = extract(target, m);
            if (result != ERROR_SUCCESS)
                return result;
        }
        return ERROR_SUCCESS;
    }

    // Extracts one cabinet into the staging folder while reporting each file and the bytes done.
    // A file is complete once the next one has begun; complete files are moved into place in
    // batches while the extraction goes on, each batch journalled with one flush to the disk.
    UINT extract(Target &target, int m)
    {
        const QList<MsiPackageFile> &files = fPackage.files();
        // The first target extracts the cabinet that the check opened; each further one opens it anew.
        std::unique_ptr<MsiCabinet> opened = std::exchange(fOpenCabinets[m], nullptr);
        QString error;
        if (!opened) {
            opened = std::make_unique<MsiCabinet>();
            if (!opened->open(fDatabase.get(), fPackageFolder, fPackage.media()[m].cabinet, &error))
                return fail(error);
        }
        MsiCabinet &cabinet = *opened;
        QHash<QString, qsizetype> numbers;
        for (qsizetype i : fByMedia[m])
            numbers.insert(files[i].key, i);
        cabinet.startExtraction(target.transaction->stagingPath(), std::move(numbers), &MsiTransaction::stagedName);
        QList<qsizetype> begun; // in the order extracted; all but the last one complete
        qsizetype complete = 0; // the complete ones, counted in fDone
        qsizetype inPlace = 0;  // the complete ones moved into place
        auto place = [&](qsizetype upTo) {
            QList<std::pair<QString, QString>> batch;
            for (qsizetype i = inPlace; i < upTo; ++i)
                batch.append({MsiTransaction::stagedName(begun[i]), files[begun[i]].relativePath()});
            if (!target.transaction->place(batch, &error))
                return false;
            for (; inPlace < upTo; ++inPlace)
                target.placed.append(begun[inPlace]);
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
                fMessenger.actionData(Text::tr("File: %1,  Directory: %2,  Size: %3")
                                          .arg(files[index].name, QDir(target.root).filePath(files[index].directory))
                                          .arg(fSizes[index]));
            }
            completeUpTo(begun.size() - 1);
            if (complete - inPlace >= kPlaceBatch && !place(complete))
                return fail(error);
            qint64 partial = 0;
            if (complete < begun.size())
                partial = qMin<qint64>(fSizes[begun.last()],
                                       target.transaction->stagedSize(MsiTransaction::stagedName(begun.last())));
            fMessenger.progressTo(fDone + partial);
            if (fMessenger.cancelled())
                return ERROR_INSTALL_USEREXIT; // the cabinet's destructor stops the extraction
        }
        error = cabinet.extractionError();
        if (!error.isNull())
            return fail(error);
        completeUpTo(begun.size());
        if (!place(begun.size()))
            return fail(error);
        fMessenger.progressTo(fDone);
        return fMessenger.cancelled() ? ERROR_INSTALL_USEREXIT : ERROR_SUCCESS;
    }

    UINT registerProducts(std::vector<Target> &targets)
    {
        for (qsizetype i = 0; i < qsizetype(targets.size()); ++i) {
            MsiProductRecord &record = targets[i].record;
            QStringList written;
            for (qsizetype file : targets[i].placed)
                written.append(QDir(targets[i].root).filePath(fPackage.files()[file].relativePath()));
            QSet<QString> known(record.files.cbegin(), record.files.cend());
            for (const QString &path : written) {
                if (!known.contains(path))
                    record.files.append(path);
            }
            if (record.installLocation.isEmpty())
                record.installLocation = commonFolder(written, targets[i].root);
            QString error;
            if (!fPending.rememberRecord(record.code, targets[i].hadPrevious ? &targets[i].previous : nullptr,
                                         &error)) {
                for (qsizetype j = i - 1; j >= 0; --j)
                    restoreRecord(targets[j]);
                return fail(error);
            }
            LONG result = MsiProducts::write(record);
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
    GRef<LibmsiDatabase> fDatabase;
    QString fPackageFolder;
    const MsiPackage &fPackage;
    QList<quint32> fSizes;                 // per file of the package
    QHash<int, QList<qsizetype>> fByMedia; // files per medium
    QList<int> fMediaOrder;
    std::map<int, std::unique_ptr<MsiCabinet>> fOpenCabinets; // opened by the check, not yet extracted
    qint64 fDone = 0;                                         // bytes of all files extracted whole so far
    MsiPending fPending;
    bool fRecordsRestored = true; // false once a record could not be put back
};

// A package as the probe read it and, when a cabinet is embedded in it, the package opened for
// that cabinet's stream.
struct OpenedPackage
{
    MsiProbe::PackageReading reading;
    GRef<LibmsiDatabase> db;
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
    opened->db = GRef<LibmsiDatabase>::take(
        libmsi_database_new(QFile::encodeName(path).constData(), LIBMSI_DB_FLAGS_READONLY, nullptr, nullptr));
    return bool(opened->db);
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

// The public properties of the command line; false when it is malformed.
bool readCommandLine(const QString &text, QHash<QString, QString> *properties)
{
    QHash<QString, QString> all;
    if (!MsiCommandLine::parse(text, &all))
        return false;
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
            misfits.append(QStringLiteral("The product %1 was installed without a cached package, to which "
                                          "the transforms would be applied.")
                               .arg(target.record.code));
            continue;
        }
        QTemporaryDir scratch;
        MsiPatch::Reading reading;
        if (!scratch.isValid() ||
            !MsiPatch::readForProduct(patchPath, transforms, target.record.code, cached, scratch.path(), &reading)) {
            messenger.error(QStringLiteral("This patch package could not be read safely."));
            return ERROR_PATCH_PACKAGE_INVALID;
        }
        if (reading.misfit) {
            misfits.append(reading.error);
            continue;
        }
        if (!reading.error.isEmpty()) {
            messenger.error(QStringLiteral("This patch package cannot be applied. %1").arg(reading.error));
            return ERROR_PATCH_PACKAGE_INVALID;
        }
        fitting.emplace_back(&target, std::move(reading));
    }
    if (targets.empty())
        return ERROR_SUCCESS;
    if (fitting.empty()) {
        messenger.error(QStringLiteral("This patch package fits no installed product. %1").arg(misfits.join(u' ')));
        return ERROR_PATCH_TARGET_NOT_FOUND;
    }
    UINT result = ERROR_SUCCESS;
    for (auto &[target, reading] : fitting) {
        GRef<LibmsiDatabase> db = GRef<LibmsiDatabase>::take(
            libmsi_database_new(QFile::encodeName(patchPath).constData(), LIBMSI_DB_FLAGS_READONLY, nullptr, nullptr));
        if (!db) {
            messenger.error(QStringLiteral("This patch package could not be opened."));
            return ERROR_PATCH_PACKAGE_INVALID;
        }
        const QString version = reading.package.properties().value(QStringLiteral("ProductVersion"));
        if (!version.isEmpty())
            target->record.version = version;
        messenger.setCaption(target->record.name);
        std::vector<Target> one;
        one.push_back(std::move(*target));
        Job job(messenger, std::move(db), QFileInfo(patchPath).absolutePath(), reading.package);
        result = job.run(one, rebootRequested(reading.package.properties(), arguments));
        if (result != ERROR_SUCCESS && result != ERROR_SUCCESS_REBOOT_REQUIRED)
            return result;
    }
    return result;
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
    QHash<QString, QString> arguments;
    if (!readCommandLine(commandLine, &arguments))
        return ERROR_INVALID_COMMAND_LINE;
    QString root = arguments.value(QStringLiteral("TARGETDIR"));
    if (root.isEmpty())
        root = defaultTargetRoot();
    else if (QDir::isRelativePath(root))
        return ERROR_INVALID_COMMAND_LINE;
    root = QDir::cleanPath(root);

    MsiMessenger messenger(ui);
    MsiInstallLock lock;
    if (const UINT locked = takeInstallLock(lock, messenger); locked != ERROR_SUCCESS)
        return locked;

    if (!isReadableFile(packagePath))
        return ERROR_INSTALL_PACKAGE_OPEN_FAILED;
    OpenedPackage opened;
    if (!openPackage(packagePath, &opened) || !opened.reading.read) {
        messenger.error(opened.reading.error.isEmpty()
                            ? Text::tr("The installation package %1 could not be opened.").arg(packagePath)
                            : Text::tr("The installation package %1 could not be opened: %2")
                                  .arg(packagePath, readingError(opened.reading)));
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
    if (found == ERROR_SUCCESS)
        return installed.version == target.record.version ? ERROR_SUCCESS : ERROR_PRODUCT_VERSION;
    if (found != ERROR_FILE_NOT_FOUND) {
        messenger.error(Text::tr("The installed products cannot be read: %1").arg(MsiProducts::errorText(found)));
        return ERROR_INSTALL_FAILURE;
    }

    // The package's database is kept for the patches of the product; it goes when the product does.
    const QString code = target.record.code;
    QString error;
    MsiPackageCache::removeOrphans();
    if (!MsiPackageCache::store(code, packagePath, package, &error)) {
        messenger.error(error);
        return ERROR_INSTALL_FAILURE;
    }
    std::vector<Target> targets;
    targets.push_back(std::move(target));
    Job job(messenger, std::move(opened.db), QFileInfo(packagePath).absolutePath(), package);
    const UINT result = job.run(targets, rebootRequested(properties, arguments));
    if (result != ERROR_SUCCESS && result != ERROR_SUCCESS_REBOOT_REQUIRED)
        MsiPackageCache::remove(code);
    return result;
}

UINT applyPatch(const MsiUiSettings &ui, const QString &patchPath, const QString &commandLine)
{
    QHash<QString, QString> arguments;
    if (!readCommandLine(commandLine, &arguments))
        return ERROR_INVALID_COMMAND_LINE;

    MsiMessenger messenger(ui);
    MsiInstallLock lock;
    if (const UINT locked = takeInstallLock(lock, messenger); locked != ERROR_SUCCESS)
        return locked;

    if (!isReadableFile(patchPath))
        return ERROR_PATCH_PACKAGE_OPEN_FAILED;
    OpenedPackage opened;
    if (!openPackage(patchPath, &opened)) {
        messenger.error(Text::tr("The patch package %1 could not be opened.").arg(patchPath));
        return ERROR_PATCH_PACKAGE_INVALID;
    }
    MsiPatchInfo::Codes codes;
    QString error = readingError(opened.reading);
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
        target.root = installed.targetRoot;
        target.previous = installed;
        target.hadPrevious = true;
        target.record = installed;
        target.record.patches.append(codes.patch);
        targets.push_back(std::move(target));
    }
    if (!anyInstalled)
        return ERROR_PATCH_TARGET_NOT_FOUND;
    const QString &lastAuthor = opened.reading.summaryLastAuthor;
    const MsiPatch::Form form = MsiPatch::formOf(package, lastAuthor);
    if (form == MsiPatch::Form::Transforms)
        return applyStandardPatch(messenger, patchPath, MsiPatch::transformNames(lastAuthor), targets, arguments);
    // A patch that carries no files of its own would be recorded while nothing changed.
    if (form == MsiPatch::Form::Nothing) {
        messenger.error(QStringLiteral("This patch package cannot be applied. It carries no files and no transforms."));
        return ERROR_PATCH_PACKAGE_INVALID;
    }
    if (targets.empty())
        return ERROR_SUCCESS;
    messenger.setCaption(targets.front().record.name);
    Job job(messenger, std::move(opened.db), QFileInfo(patchPath).absolutePath(), package);
    return job.run(targets, rebootRequested(package.properties(), arguments));
}

} // namespace MsiInstaller
