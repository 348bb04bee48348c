/*
 * Reads a patch against an installed product in a child process: readForProduct encodes the patch
 * path, the transform names, the product code, the cached package and a scratch folder, and
 * MsiProbe::readPatch hands that request to readInChild. The child copies the cached package into
 * the scratch folder, reads it, reads and checks every named transform, applies them in order to
 * the copy, and reads the result. It keeps only the files the patch changes and checks that the
 * patch's own cabinets carry each of them. The answer is a Reading: whether the patch does not fit
 * the product, the error as an MsiText, and the patched package.
 */
#include "installer/msipatch.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <list>

#include "installer/msicabinet.h"
#include "installer/msiglib.h"
#include "installer/msiprobe.h"
#include "installer/msistorage.h"
#include "installer/msitext.h"
#include "installer/msitransform.h"

namespace MsiPatch {

namespace {

// A patch names a few transforms; more is no patch.
constexpr qsizetype kMaxTransforms = 64;

// The field order (misfit, error, package) must match the order in which readForProduct reads them
// back.
QByteArray encodeReading(const Reading &reading)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << reading.misfit << MsiText::recall(reading.error) << reading.package;
    return bytes;
}

// Whether the files of the patched package that differ from the installed one are all in the patch's
// cabinets; *error names the first that is not.
bool patchCarriesFiles(const QString &patchPath, const MsiPackage &patched, QString *error)
{
    // The open error is discarded because a fixed message replaces it below.
    QString unused;
    const GRef<GsfInfile> storage = MsiStorage::open(patchPath, &unused);
    if (!storage) {
        *error = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "It cannot be opened as a database."));
        return false;
    }
    // Files are grouped by medium so each cabinet is opened once; a file that no medium carries
    // lands under key -1.
    QHash<int, QList<const MsiPackageFile *>> byMedia;
    for (const MsiPackageFile &file : patched.files())
        byMedia[file.media].append(&file);
    for (auto it = byMedia.cbegin(); it != byMedia.cend(); ++it) {
        // The negative key is tested first so that media() is never indexed with -1.
        if (it.key() < 0 || patched.media()[it.key()].cabinet.isEmpty()) {
            *error =
                MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "It changes the file %1 but carries no cabinet for it."),
                              {it.value().first()->name});
            return false;
        }
        const QString &name = patched.media()[it.key()].cabinet;
        MsiCabinet cabinet;
        QString cabinetError;
        // The patch's folder is passed so that a cabinet named as a file beside the patch can be
        // found there.
        if (!cabinet.open(storage.get(), QFileInfo(patchPath).absolutePath(), name, &cabinetError)) {
            *error = MsiText::make(
                QT_TRANSLATE_NOOP("MsiPackage", "It changes the file %1, but the patch does not carry its cabinet: %2"),
                {it.value().first()->name, cabinetError});
            return false;
        }
        const QHash<QString, quint32> entries = cabinet.entries();
        for (const MsiPackageFile *file : it.value()) {
            // Cabinet entries are looked up by File key, which names the file's cabinet entry.
            if (!entries.contains(file->key)) {
                *error = MsiText::make(
                    QT_TRANSLATE_NOOP("MsiPackage", "It changes the file %1, but its cabinet %2 does not carry it."),
                    {file->name, name});
                return false;
            }
        }
    }
    return true;
}

} // namespace

// Only ';'-separated entries that start with ':' name transforms, e.g. "x;:T1;:;:T2" gives T1 and
// T2, and the bare ":" is skipped by the size check.
QStringList transformNames(const QString &lastAuthor)
{
    QStringList names;
    for (const QString &entry : lastAuthor.split(u';', Qt::SkipEmptyParts)) {
        if (entry.startsWith(u':') && entry.size() > 1)
            names.append(entry.mid(1));
    }
    return names;
}

// A package with files counts as Files even when transforms are named; only an empty file list
// lets the names decide.
Form formOf(const MsiPackage &package, const QString &lastAuthor)
{
    if (!package.files().isEmpty())
        return Form::Files;
    return transformNames(lastAuthor).isEmpty() ? Form::Nothing : Form::Transforms;
}

QByteArray readInChild(const QByteArray &request)
{
    QString patchPath, productCode, cachedPackage, scratchFolder;
    QStringList transforms;
    QDataStream in(request);
    in >> patchPath >> transforms >> productCode >> cachedPackage >> scratchFolder;
    Reading reading;
    // A garbled request also gets this message.
    if (in.status() != QDataStream::Ok || transforms.size() > kMaxTransforms) {
        reading.error = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "It names more transforms than a patch has."));
        return encodeReading(reading);
    }

    // QFile::copy fails when the copy already exists, which ends in the read error below, so the
    // scratch folder must not already hold it.
    const QString copy = QDir(scratchFolder).filePath(QStringLiteral("package.msi"));
    GRef<LibmsiDatabase> db;
    if (QFile::copy(cachedPackage, copy))
        db = GRef<LibmsiDatabase>::take(
            libmsi_database_new(QFile::encodeName(copy).constData(), LIBMSI_DB_FLAGS_TRANSACT, nullptr, nullptr));
    MsiPackage installed;
    QString error;
    if (!db || !installed.read(db.get(), &error)) {
        reading.error =
            MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "The cached package of the product %1 cannot be read. %2"),
                          {productCode, error});
        return encodeReading(reading);
    }
    // The installed version is what each transform's fits() is checked against below.
    const QString version = installed.properties().value(QStringLiteral("ProductVersion"));

    GRef<GsfInfile> patch = MsiStorage::open(patchPath, &error);
    if (!patch) {
        reading.error = error;
        return encodeReading(reading);
    }
    // Every transform is read and checked before any is applied.
    std::list<MsiTransform> read;
    // std::list keeps each MsiTransform at a fixed address as more are emplaced, in the same order
    // as the names.
    for (const QString &name : transforms) {
        GRef<GsfInfile> storage = MsiStorage::storage(patch.get(), name.toUtf8());
        MsiTransform &transform = read.emplace_back();
        if (!storage) {
            reading.error =
                MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "The transform %1 that it names is not in it."), {name});
            return encodeReading(reading);
        }
        if (!transform.read(storage.get(), &error)) {
            reading.error =
                MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "Its transform %1 cannot be read. %2"), {name, error});
            return encodeReading(reading);
        }
        // A transform meant for another product or version is reported as a misfit rather than a
        // plain failure.
        if (!transform.fits(productCode, version, &error)) {
            reading.misfit = true;
            reading.error = error;
            return encodeReading(reading);
        }
        if (transform.carriesDeltas()) {
            reading.error = MsiText::make(
                QT_TRANSLATE_NOOP("MsiPackage",
                                  "Its transform %1 changes files by binary deltas, which cannot be applied."),
                {name});
            return encodeReading(reading);
        }
    }
    // The iterator walks the read transforms in step with the names, one entry each in the same
    // order.
    auto transform = read.cbegin();
    for (const QString &name : transforms) {
        if (!(transform++)->apply(db.get(), &error)) {
            reading.error =
                MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "Its transform %1 cannot be applied. %2"), {name, error});
            return encodeReading(reading);
        }
    }
    MsiPackage patched;
    if (!patched.read(db.get(), &error)) {
        reading.error = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "The patched package is not valid. %1"), {error});
        return encodeReading(reading);
    }
    // A file is the patch's when the patched package adds it, or moves it to another path or
    // sequence number (a patch's files follow the installed package's last sequence).
    QHash<QString, MsiPackageFile> before;
    for (const MsiPackageFile &file : installed.files())
        before.insert(file.key, file);
    // Example: key F1 at sequence 3 before and 5 after is kept; the same sequence with a path that
    // differs only in case is dropped.
    patched.keepFiles([&](const MsiPackageFile &file) {
        auto old = before.constFind(file.key);
        return old == before.constEnd() || old->sequence != file.sequence ||
               old->relativePath().compare(file.relativePath(), Qt::CaseInsensitive) != 0;
    });
    if (!patchCarriesFiles(patchPath, patched, &error)) {
        reading.error = error;
        return encodeReading(reading);
    }
    reading.package = patched;
    return encodeReading(reading);
}

bool readForProduct(const QString &patchPath, const QStringList &transforms, const QString &productCode,
                    const QString &cachedPackage, const QString &scratchFolder, Reading *reading)
{
    QByteArray request;
    QDataStream out(&request, QIODevice::WriteOnly);
    out << patchPath << transforms << productCode << cachedPackage << scratchFolder;
    QByteArray answer;
    // False when the child gives no answer; otherwise the answer is decoded.
    if (!MsiProbe::readPatch(request, &answer))
        return false;
    QDataStream in(answer);
    MsiText error;
    in >> reading->misfit >> error >> reading->package;
    reading->error = error.translated();
    // True only when the whole answer decodes and nothing follows it, so a truncated or padded
    // answer is refused.
    return in.status() == QDataStream::Ok && in.atEnd();
}

} // namespace MsiPatch
