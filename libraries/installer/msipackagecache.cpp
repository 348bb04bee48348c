#include "installer/msipackagecache.h"

#include <fcntl.h>
#include <unistd.h>

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-outfile-msole.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "installer/msiproducts.h"
#include "installer/msistorage.h"
#include "platform/registry.h"

namespace MsiPackageCache {

namespace {

constexpr QLatin1StringView kSuffix(".msi");

// Flushes a file or folder to the disk.
bool flush(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool flushed = fsync(fd) == 0;
    close(fd);
    return flushed;
}

} // namespace

QString folder()
{
    return Registry::databasePath() + QStringLiteral(".packages");
}

QString path(const QString &productCode)
{
    return folder() + u'/' + productCode.toUpper() + kSuffix;
}

bool store(const QString &productCode, const QString &packagePath, const MsiPackage &package, QString *error)
{
    if (!QDir().mkpath(folder())) {
        *error = QStringLiteral("The folder of the cached packages %1 cannot be made.").arg(folder());
        return false;
    }
    GRef<GsfInfile> from = MsiStorage::open(packagePath, error);
    if (!from)
        return false;
    QSet<QByteArray> cabinets;
    for (const MsiPackageMedia &media : package.media()) {
        if (media.cabinet.startsWith(u'#'))
            cabinets.insert(MsiStorage::encodedName(media.cabinet.mid(1), false));
    }
    // libgsf writes beside the target and renames at the close: a cut-short copy never counts.
    const QString target = path(productCode);
    GErrorHolder failure;
    GRef<GsfOutput> output =
        GRef<GsfOutput>::take(gsf_output_stdio_new(QFile::encodeName(target).constData(), failure.out()));
    bool stored = false;
    if (output) {
        GRef<GsfOutfile> to = GRef<GsfOutfile>::take(gsf_outfile_msole_new(output.get()));
        guint8 classId[16] = {};
        if (gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(from.get()), classId))
            gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(to.get()), classId);
        stored = MsiStorage::copyChildren(from.get(), to.get(), cabinets, error);
        stored = gsf_output_close(GSF_OUTPUT(to.get())) && stored;
        if (!gsf_output_is_closed(output.get())) // the compound file closes its sink itself
            stored = gsf_output_close(output.get()) && stored;
    }
    if (!stored || !flush(target) || !flush(folder())) {
        if (error->isEmpty())
            *error = QStringLiteral("The package cannot be cached as %1. %2").arg(target, failure.message()).trimmed();
        remove(productCode);
        return false;
    }
    return true;
}

bool remove(const QString &productCode)
{
    const QString cached = path(productCode);
    return QFile::remove(cached) || !QFileInfo::exists(cached);
}

void removeOrphans()
{
    const QFileInfoList entries = QDir(folder()).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        const QString code = name.chopped(qMin(name.size(), kSuffix.size()));
        if (name.endsWith(kSuffix) && MsiProducts::isProductCode(code)) {
            MsiProductRecord record;
            if (MsiProducts::read(code, &record) != ERROR_FILE_NOT_FOUND)
                continue; // recorded, or the records cannot be told: kept
        }
        QFile::remove(entry.filePath());
    }
}

} // namespace MsiPackageCache
