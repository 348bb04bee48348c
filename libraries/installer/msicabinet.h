// One cabinet of an installer package, read with libgcab from the package's "#name" stream (read
// through libgsf from the package's storage) or from a file beside the package. Extraction runs on
// a thread of its own, so that the installing thread stays free to report progress, let its windows
// repaint and carry out a cancel.
//
// Order: open() (or startOpening(), then waitOpened()), entries(), then at most once
// startExtraction(), waitExtraction() until it answers true, extractionError().
// cancelExtraction() may come at any time after startExtraction(); the destructor cancels and
// waits for an extraction still running. Once the extraction has ended, its thread frees the
// cabinet's directory while the caller goes on; the destructor waits for that too.
#ifndef INSTALLER_MSICABINET_H
#define INSTALLER_MSICABINET_H

#include "installer/installerexport.h"

#include <gsf/gsf-infile.h>
#include <libgcab.h>

#include <QHash>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "installer/msiglib.h"

class NOX_INSTALLER_EXPORT MsiCabinet
{
public:
    MsiCabinet();
    ~MsiCabinet();
    MsiCabinet(const MsiCabinet &) = delete;
    MsiCabinet &operator=(const MsiCabinet &) = delete;

    // name: "#stream" for a stream of the package, else a file name beside the package, found
    // without case when no file has the very name. False with *error when the cabinet cannot be
    // opened, belongs to a set that spans several cabinets, or its directory cannot be read.
    // package: the package's storage (MsiStorage::open), needed for an embedded cabinet only.
    bool open(GsfInfile *package, const QString &packageFolder, const QString &name, QString *error);
    // open() on a thread of its own, so that the caller prepares meanwhile; waitOpened() answers
    // what open() answered (at once when open() ran on the caller's thread). Nothing else may read
    // the package's storage until then: libgsf reads one storage from one thread at a time.
    void startOpening(GsfInfile *package, const QString &packageFolder, const QString &name);
    bool waitOpened(QString *error);

    // The uncompressed size of each entry, by entry name; made anew at each call.
    QHash<QString, quint32> entries() const;
    // Calls visit with each entry's name and uncompressed size, in the cabinet's order: what
    // entries() holds, without holding it.
    void forEachEntry(const std::function<void(const QString &name, quint32 size)> &visit) const;

    // Extracts the entries named in numbers (entry name -> the caller's number for it) into folder,
    // each as the file that fileName gives for its number (called on the extraction's thread);
    // other entries are passed over.
    using FileName = std::function<QString(qsizetype number)>;
    void startExtraction(const QString &folder, QHash<QString, qsizetype> numbers, FileName fileName);
    // Waits timeoutMs or until the extraction ends; appends the numbers of the entries begun since
    // the last call, in order, to *begun. True once the extraction has ended.
    bool waitExtraction(int timeoutMs, QList<qsizetype> *begun);
    void cancelExtraction();
    // After the end: a null string on success, else what went wrong, as a whole message
    // (failureMessage()).
    QString extractionError() const;
    // The message of an extraction of the cabinet into folder that failed with error: a full disk
    // names the folder; anything else says that the cabinet is damaged.
    static QString failureMessage(const QString &cabinet, const QString &folder, const GError *error);

    // Extractions run GLib code on their threads, and a child forked meanwhile would inherit GLib's
    // locks in whatever state they were. Waits until no extraction runs in the process and keeps
    // new ones from starting for as long as the lock is held: fork under it.
    static std::unique_lock<std::mutex> lockOutExtractions();

private:
    bool openCabinet(GsfInfile *package, const QString &packageFolder, const QString &name, QString *error);
    static gboolean beginEntry(GCabFile *file, gpointer self);
    // Starts fWorker on work, counted among the extractions that keep forks out.
    void startWork(std::function<void()> work);
    void extract(const QString &folder);

    GRef<GsfInfile> fPackage; // keeps an embedded cabinet's stream readable
    GRef<GInputStream> fStream;
    GRef<GCabCabinet> fCabinet;
    GRef<GCancellable> fCancellable;
    QHash<QString, qsizetype> fNumbers;
    FileName fFileName;
    QString fName; // as open() was given it
    // The entry last given a name to extract to; used on the extraction's thread only.
    GCabFile *fNamed = nullptr;

    std::thread fWorker;
    mutable std::mutex fMutex;
    std::condition_variable fChanged;
    QList<qsizetype> fBegun; // guarded by fMutex
    bool fEnded = false;     // guarded by fMutex
    QString fError;          // guarded by fMutex
    bool fOpened = false;    // what open() answered, guarded by fMutex
};

#endif
