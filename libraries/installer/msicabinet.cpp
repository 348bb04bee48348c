#include "installer/msicabinet.h"

#include <gsf/gsf-input.h>

#include <QCoreApplication>
#include <QDir>
#include <chrono>
#include <cstring>

#include "installer/msistorage.h"
#include "installer/msitext.h"

namespace {

// Messages for the user while extracting, translated in the context "MsiCabinet". Opening a
// cabinet is part of reading a package, also in the probe's child: its texts are MsiTexts.
struct Text
{
    Q_DECLARE_TR_FUNCTIONS(MsiCabinet)
};

} // namespace

namespace {

// The extractions running in the process, and the lock that keeps forks and extractions apart.
struct ExtractionCount
{
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0; // guarded by mutex
};

ExtractionCount &extractions()
{
    static ExtractionCount count;
    return count;
}

// The cabinet file beside the package: the name as given, else the one entry of the folder whose
// name differs from it only in case (the lowest, should there be several), as the platform that
// packages are made for finds it.
QString besidePackage(const QString &packageFolder, const QString &name)
{
    const QDir folder(packageFolder);
    if (QFileInfo(folder.filePath(name)).exists() || QFileInfo(folder.filePath(name)).isSymLink())
        return folder.filePath(name);
    const QString folded = name.toCaseFolded();
    QStringList entries = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    entries.sort();
    for (const QString &entry : std::as_const(entries)) {
        if (entry.toCaseFolded() == folded)
            return folder.filePath(entry);
    }
    return folder.filePath(name);
}

// Cabinet header flags: the cabinet continues a previous one, or is continued in the next.
constexpr quint16 kPreviousCabinet = 0x0001;
constexpr quint16 kNextCabinet = 0x0002;

// Whether the stream's cabinet header says it belongs to a set that spans cabinets; the stream is
// left at its start.
bool spansCabinets(GInputStream *stream)
{
    guchar header[32] = {};
    gsize read = 0;
    const bool complete = g_input_stream_read_all(stream, header, sizeof header, &read, nullptr, nullptr) &&
                          read == sizeof header && memcmp(header, "MSCF", 4) == 0;
    g_seekable_seek(G_SEEKABLE(stream), 0, G_SEEK_SET, nullptr, nullptr);
    const quint16 flags = quint16(header[30] | (header[31] << 8));
    return complete && (flags & (kPreviousCabinet | kNextCabinet)) != 0;
}

// A stream of the package as libgsf reads it, as the seekable GInputStream that libgcab reads a
// cabinet from.
struct MsiGsfStream
{
    GInputStream parent;
    GsfInput *input;
};

struct MsiGsfStreamClass
{
    GInputStreamClass parent;
};

GType msi_gsf_stream_get_type();
void msi_gsf_stream_seekable_init(GSeekableIface *iface);

G_DEFINE_TYPE_WITH_CODE(MsiGsfStream, msi_gsf_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_SEEKABLE, msi_gsf_stream_seekable_init))

GsfInput *inputOf(gpointer stream)
{
    return reinterpret_cast<MsiGsfStream *>(stream)->input;
}

gssize readGsf(GInputStream *stream, void *buffer, gsize count, GCancellable *cancellable, GError **error)
{
    if (g_cancellable_set_error_if_cancelled(cancellable, error))
        return -1;
    GsfInput *input = inputOf(stream);
    const gsize n = gsize(qMin<gsf_off_t>(gsf_input_remaining(input), gsf_off_t(qMin<gsize>(count, 1u << 30))));
    if (n > 0 && !gsf_input_read(input, n, static_cast<guint8 *>(buffer))) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "the package's stream cannot be read");
        return -1;
    }
    return gssize(n);
}

goffset tellGsf(GSeekable *stream)
{
    return gsf_input_tell(inputOf(stream));
}

gboolean canGsf(GSeekable *)
{
    return TRUE;
}

gboolean cannotGsf(GSeekable *)
{
    return FALSE;
}

gboolean seekGsf(GSeekable *stream, goffset offset, GSeekType type, GCancellable *, GError **error)
{
    // libgsf answers TRUE when the seek fails.
    if (gsf_input_seek(inputOf(stream), offset, type)) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "the package's stream has no such place");
        return FALSE;
    }
    return TRUE;
}

gboolean truncateGsf(GSeekable *, goffset, GCancellable *, GError **error)
{
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "the package's stream is read only");
    return FALSE;
}

void finalizeGsf(GObject *stream)
{
    g_clear_object(&reinterpret_cast<MsiGsfStream *>(stream)->input);
    G_OBJECT_CLASS(msi_gsf_stream_parent_class)->finalize(stream);
}

void msi_gsf_stream_class_init(MsiGsfStreamClass *type)
{
    G_OBJECT_CLASS(type)->finalize = finalizeGsf;
    G_INPUT_STREAM_CLASS(type)->read_fn = readGsf;
}

void msi_gsf_stream_init(MsiGsfStream *stream)
{
    stream->input = nullptr;
}

void msi_gsf_stream_seekable_init(GSeekableIface *iface)
{
    iface->tell = tellGsf;
    iface->can_seek = canGsf;
    iface->seek = seekGsf;
    iface->can_truncate = cannotGsf;
    iface->truncate_fn = truncateGsf;
}

// The package's stream of that name (as packages encode it), none when there is no such stream.
GRef<GInputStream> packageStream(GsfInfile *package, const QString &name)
{
    if (!package)
        return {};
    GsfInput *input = gsf_infile_child_by_name(package, MsiStorage::encodedName(name, false).constData());
    if (!input)
        return {};
    if (GSF_IS_INFILE(input) && gsf_infile_num_children(GSF_INFILE(input)) >= 0) {
        g_object_unref(input); // a storage, no stream
        return {};
    }
    auto *stream = static_cast<MsiGsfStream *>(g_object_new(msi_gsf_stream_get_type(), nullptr));
    stream->input = input;
    return GRef<GInputStream>::take(G_INPUT_STREAM(stream));
}

} // namespace

std::unique_lock<std::mutex> MsiCabinet::lockOutExtractions()
{
    std::unique_lock lock(extractions().mutex);
    extractions().idle.wait(lock, [] { return extractions().running == 0; });
    return lock;
}

MsiCabinet::MsiCabinet() : fCancellable(GRef<GCancellable>::take(g_cancellable_new())) {}

MsiCabinet::~MsiCabinet()
{
    if (fWorker.joinable()) {
        cancelExtraction();
        fWorker.join();
    }
}

bool MsiCabinet::open(GsfInfile *package, const QString &packageFolder, const QString &name, QString *error)
{
    const bool opened = openCabinet(package, packageFolder, name, error);
    std::lock_guard lock(fMutex);
    fOpened = opened;
    return opened;
}

bool MsiCabinet::openCabinet(GsfInfile *package, const QString &packageFolder, const QString &name, QString *error)
{
    GErrorHolder failure;
    fName = name;
    if (name.startsWith(u'#')) {
        fPackage = GRef<GsfInfile>::share(package);
        fStream = packageStream(package, name.mid(1));
        if (!fStream) {
            *error =
                MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "The cabinet %1 is not in the package."), {name.mid(1)});
            return false;
        }
    } else {
        const QString path = besidePackage(packageFolder, name);
        GRef<GFile> file = GRef<GFile>::take(g_file_new_for_path(QFile::encodeName(path).constData()));
        fStream = GRef<GInputStream>::take(G_INPUT_STREAM(g_file_read(file.get(), nullptr, failure.out())));
        if (!fStream) {
            *error = MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "The cabinet %1 cannot be opened: %2"),
                                   {path, failure.message()});
            return false;
        }
    }
    if (G_IS_SEEKABLE(fStream.get()) && spansCabinets(fStream.get())) {
        *error = MsiText::make(
            QT_TRANSLATE_NOOP("MsiPackage",
                              "The cabinet %1 is one of a set in which files continue from one cabinet into the "
                              "next; the installer does not install from such sets."),
            {name});
        return false;
    }
    fCabinet = GRef<GCabCabinet>::take(gcab_cabinet_new());
    if (!G_IS_SEEKABLE(fStream.get()) || !gcab_cabinet_load(fCabinet.get(), fStream.get(), nullptr, failure.out())) {
        *error =
            MsiText::make(QT_TRANSLATE_NOOP("MsiPackage", "The cabinet %1 is damaged: %2"), {name, failure.message()});
        return false;
    }
    return true;
}

QHash<QString, quint32> MsiCabinet::entries() const
{
    QHash<QString, quint32> entries;
    forEachEntry([&](const QString &name, quint32 size) { entries.insert(name, size); });
    return entries;
}

void MsiCabinet::forEachEntry(const std::function<void(const QString &name, quint32 size)> &visit) const
{
    if (!fCabinet)
        return; // not opened, or freed once extracted
    GPtrArray *folders = gcab_cabinet_get_folders(fCabinet.get());
    for (guint i = 0; i < folders->len; ++i) {
        GSList *files = gcab_folder_get_files(GCAB_FOLDER(g_ptr_array_index(folders, i)));
        for (GSList *item = files; item; item = item->next) {
            GCabFile *file = GCAB_FILE(item->data);
            visit(QString::fromUtf8(gcab_file_get_name(file)), gcab_file_get_size(file));
        }
        g_slist_free(files);
    }
}

void MsiCabinet::startWork(std::function<void()> work)
{
    // Counted before the thread exists, so that no fork can meet it half started.
    std::lock_guard lock(extractions().mutex);
    ++extractions().running;
    fWorker = std::thread([work = std::move(work)] {
        work();
        std::lock_guard ended(extractions().mutex);
        if (--extractions().running == 0)
            extractions().idle.notify_all();
    });
}

void MsiCabinet::startOpening(GsfInfile *package, const QString &packageFolder, const QString &name)
{
    // The storage is held from now on: the caller may let go of it before the thread begins.
    fPackage = GRef<GsfInfile>::share(package);
    startWork([this, packageFolder, name] {
        QString error;
        open(fPackage.get(), packageFolder, name, &error);
        std::lock_guard lock(fMutex);
        fError = error;
    });
}

bool MsiCabinet::waitOpened(QString *error)
{
    if (fWorker.joinable())
        fWorker.join();
    std::lock_guard lock(fMutex);
    *error = std::exchange(fError, QString());
    return fOpened;
}

void MsiCabinet::startExtraction(const QString &folder, QHash<QString, qsizetype> numbers, FileName fileName)
{
    fNumbers = std::move(numbers);
    fFileName = std::move(fileName);
    startWork([this, folder] { extract(folder); });
}

void MsiCabinet::extract(const QString &folder)
{
    QString error;
    {
        GError *failure = nullptr;
        GRef<GFile> path = GRef<GFile>::take(g_file_new_for_path(QFile::encodeName(folder).constData()));
        if (!gcab_cabinet_extract(fCabinet.get(), path.get(), &MsiCabinet::beginEntry, nullptr, this,
                                  fCancellable.get(), &failure))
            error = failureMessage(fName, folder, failure);
        g_clear_error(&failure);
    }
    {
        std::lock_guard lock(fMutex);
        fError = error;
        fEnded = true;
        fChanged.notify_all();
    }
    // The caller goes on while the directory (an object per entry) is freed here. The stream stays
    // with fStream, released on the caller's thread: libgsf frees a package's streams there.
    fCabinet.reset();
    fNumbers = {};
}

gboolean MsiCabinet::beginEntry(GCabFile *file, gpointer self)
{
    auto *cabinet = static_cast<MsiCabinet *>(self);
    auto number = cabinet->fNumbers.constFind(QString::fromUtf8(gcab_file_get_name(file)));
    if (number == cabinet->fNumbers.constEnd())
        return FALSE;
    // The entry named before is written whole once the next one begins: its name goes, so that the
    // names of a cabinet's thousands of entries are not all kept until the cabinet closes.
    if (cabinet->fNamed)
        gcab_file_set_extract_name(cabinet->fNamed, nullptr);
    gcab_file_set_extract_name(file, QFile::encodeName(cabinet->fFileName(*number)).constData());
    cabinet->fNamed = file;
    // No wake-up per entry: the installing thread collects them at its next look.
    std::lock_guard lock(cabinet->fMutex);
    cabinet->fBegun.append(*number);
    return TRUE;
}

bool MsiCabinet::waitExtraction(int timeoutMs, QList<qsizetype> *begun)
{
    std::unique_lock lock(fMutex);
    fChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return fEnded; });
    begun->append(fBegun);
    fBegun.clear();
    return fEnded;
}

void MsiCabinet::cancelExtraction()
{
    g_cancellable_cancel(fCancellable.get());
}

QString MsiCabinet::failureMessage(const QString &cabinet, const QString &folder, const GError *error)
{
    const QString reason = error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NO_SPACE))
        return Text::tr("The disk that holds %1 is full: %2").arg(QDir::toNativeSeparators(folder), reason);
    return Text::tr("The cabinet %1 is damaged: %2").arg(cabinet, reason);
}

QString MsiCabinet::extractionError() const
{
    std::lock_guard lock(fMutex);
    return fError;
}
