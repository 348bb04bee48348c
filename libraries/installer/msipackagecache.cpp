#include "installer/msipackagecache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-outfile-msole.h>

#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "installer/msiprobe.h"
#include "installer/msiproducts.h"
#include "installer/msistorage.h"
#include "installer/msitext.h"
#include "platform/registry.h"

namespace MsiPackageCache {

namespace {

// Messages for the user, translated in the context "MsiPackageCache". What the child reports
// comes as an MsiText, translated here: the child translates nothing.
struct Text
{
    Q_DECLARE_TR_FUNCTIONS(MsiPackageCache)
};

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

// The child's answer: nothing on success, else the text of what went wrong.
QByteArray failed(const QString &error)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << MsiText::recall(error);
    return bytes;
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

QByteArray copyInChild(const QByteArray &request)
{
    QString packagePath, target;
    QList<QByteArray> skipped;
    QDataStream in(request);
    in >> packagePath >> target >> skipped;
    QString error;
    GRef<GsfInfile> from = MsiStorage::open(packagePath, &error);
    if (in.status() != QDataStream::Ok || !from)
        return failed(error.isEmpty() ? MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "The request is garbled."))
                                      : error);
    // libgsf writes beside the target and renames at the close: a cut-short copy never counts.
    GErrorHolder failure;
    GRef<GsfOutput> output =
        GRef<GsfOutput>::take(gsf_output_stdio_new(QFile::encodeName(target).constData(), failure.out()));
    if (!output)
        return failed(failure.message());
    GRef<GsfOutfile> to = GRef<GsfOutfile>::take(gsf_outfile_msole_new(output.get()));
    guint8 classId[16] = {};
    if (gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(from.get()), classId))
        gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(to.get()), classId);
    bool copied =
        MsiStorage::copyChildren(from.get(), to.get(), QSet<QByteArray>(skipped.cbegin(), skipped.cend()), &error);
    copied = gsf_output_close(GSF_OUTPUT(to.get())) && copied;
    if (!gsf_output_is_closed(output.get())) // the compound file closes its sink itself
        copied = gsf_output_close(output.get()) && copied;
    if (copied)
        return {};
    return failed(error.isEmpty() ? MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "It cannot be written.")) : error);
}

bool store(const QString &productCode, const QString &packagePath, const MsiPackage &package, QString *error)
{
    const QString target = path(productCode);
    // Its parent, the registry's folder, is there: the installation lock beside the registry is held.
    const QByteArray cache = QFile::encodeName(folder());
    struct stat status;
    if ((mkdir(cache.constData(), 0777) != 0 && errno != EEXIST) || stat(cache.constData(), &status) != 0 ||
        !S_ISDIR(status.st_mode)) {
        *error = Text::tr("The folder of the cached packages %1 cannot be made.").arg(folder());
        return false;
    }
    QList<QByteArray> cabinets;
    for (const MsiPackageMedia &media : package.media()) {
        if (media.cabinet.startsWith(u'#'))
            cabinets.append(MsiStorage::encodedName(media.cabinet.mid(1), false));
    }
    // The package is read through libgsf, which trusts what it reads: in the probe's child. The
    // copy is complete once it has its name.
    const QString copy = target + QStringLiteral(".new");
    QByteArray request, answer;
    QDataStream out(&request, QIODevice::WriteOnly);
    out << packagePath << copy << cabinets;
    const bool copied = MsiProbe::copyPackage(request, &answer) && answer.isEmpty();
    if (!copied || !flush(copy) || rename(QFile::encodeName(copy).constData(), QFile::encodeName(target).constData()) ||
        !flush(folder())) {
        MsiText why;
        QDataStream in(answer);
        in >> why;
        *error = Text::tr("The package cannot be cached as %1. %2").arg(target, why.translated()).trimmed();
        QFile::remove(copy);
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
    // Read entry by entry: a listing through QDir compiles a pattern of names for every call.
    DIR *entries = opendir(QFile::encodeName(folder()).constData());
    if (!entries)
        return;
    const int cache = dirfd(entries);
    while (dirent *entry = readdir(entries)) {
        struct stat status;
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0 ||
            fstatat(cache, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(status.st_mode))
            continue;
        const QString name = QFile::decodeName(entry->d_name);
        const QString code = name.chopped(qMin(name.size(), kSuffix.size()));
        if (name.endsWith(kSuffix) && MsiProducts::isProductCode(code)) {
            if (MsiProducts::recorded(code) != ERROR_FILE_NOT_FOUND)
                continue; // recorded, or the records cannot be told: kept
        }
        unlinkat(cache, entry->d_name, 0);
    }
    closedir(entries);
}

} // namespace MsiPackageCache
