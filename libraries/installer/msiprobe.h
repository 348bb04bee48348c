// libmsi trusts the packages it reads, and a damaged one can crash it. Before the service reads a
// package in the caller's process, a child process reads it the same way (a child of a server
// process, MsiProbeServer, started by startServer() while the caller is small, so that a probe
// costs the same however large the caller grows): the summary information, then every table column
// by column for views, or the tables and cabinet directories that installing reads. Only a package
// that the child reads to the end without crashing is opened here. For installing, the child hands
// what it read back through a pipe, so that the caller does not read the tables a second time, and
// checks the files against the cabinets without reading their directories first.
//
// Each package is read once per run: the child that reads it for views also reads it for
// installing, and what it read is kept (the verdict, and the reading until the package is
// installed) for as long as the file is the one it read: the same device, inode, size, modification
// and change times. A file that is replaced or written again is read again.
#ifndef INSTALLER_MSIPROBE_H
#define INSTALLER_MSIPROBE_H

#include "installer/installerexport.h"

// msipackage.h first: GLib's headers name members "signals", which Qt's headers define.
#include "installer/msipackage.h"

#include <sys/types.h>

#include <QString>

namespace MsiProbe {

// Starts the probe server now, so that the children that read packages are forked from a process
// of the caller's present size. Call it early, before packages are opened (probes start the server
// themselves when none runs). False when it cannot be started.
NOX_INSTALLER_EXPORT bool startServer();

// Whether reading every table for views ran to its end in a child process (read errors do not
// count: the caller meets them again itself). False when the child crashed, ran out of time (5
// minutes) or needed more than 1 GiB of memory beyond what it inherited, and when the server could
// not answer. The same child reads the package for installing (readForInstall); when that part
// does not run to its end, a second child reads for views alone. Answered without a child for a
// file that reads safely and has not changed since. Any thread may call it; probes from several
// threads run at the same time, each in its own child.
NOX_INSTALLER_EXPORT bool readsSafely(const QString &path);

// What the child read of a package that is to be installed or applied as a patch.
struct NOX_INSTALLER_EXPORT PackageReading
{
    bool read = false; // whether MsiPackage::read succeeded; error tells why not, in the language of
    QString error;     // the translators the program has installed
    MsiPackage package;
    QString summaryTemplate;   // the summary information's template and revision number (a patch's
    QString summaryRevision;   // products and its own code)
    QString summaryLastAuthor; // a patch's transforms (":name" for a sub-storage), ";"-separated
    // Per file of the package, its size in the cabinet of its medium, -1 when that cabinet does
    // not hold it; empty when the package was not read or a cabinet could not be opened (the
    // installation then opens the cabinets itself and reports why).
    QList<qint64> cabinetSizes;
};

// Reads the package for installing in a child process, under the limits above, and hands back what
// it read, with what its cabinets' directories say of its files; the reading of readsSafely() when
// the file has not changed since (once: a second call reads again). False when the child did not
// run to its end or its reading did not arrive whole.
NOX_INSTALLER_EXPORT bool readForInstall(const QString &path, PackageReading *reading);

// Reads what a standard patch makes of an installed product in a child process, under the limits
// above (MsiPatch::readForProduct encodes the request and decodes the answer). False when the child
// did not run to its end.
NOX_INSTALLER_EXPORT bool readPatch(const QByteArray &request, QByteArray *answer);

// Copies a package for the cache in a child process, under the limits above (MsiPackageCache
// encodes the request and reads the answer). False when the child did not run to its end.
NOX_INSTALLER_EXPORT bool copyPackage(const QByteArray &request, QByteArray *answer);

// The probe server's process id, 0 while none runs (it starts with the first probe). For
// diagnostics and tests.
NOX_INSTALLER_EXPORT pid_t probeServer();

} // namespace MsiProbe

#endif
