// Patches made the standard way: a patch package whose summary information lists its transforms
// (":name" for each sub-storage of the patch, ";"-separated, as "last saved by") and whose files
// are in cabinet streams of its own. The transforms are applied to a scratch copy of the product's
// cached package (MsiPackageCache); the files that the transformed package adds or changes are
// the ones the patch installs, from the patch's cabinets.
//
// Reading the patch and applying its transforms runs in the probe's child process (MsiProbe): the
// patch is not trusted, and libmsi, libgsf and libgcab trust what they read.
#ifndef INSTALLER_MSIPATCH_H
#define INSTALLER_MSIPATCH_H

#include "installer/installerexport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "installer/msipackage.h"

namespace MsiPatch {

// The sub-storages that a patch's "last saved by" names as its transforms, in order.
NOX_INSTALLER_EXPORT QStringList transformNames(const QString &lastAuthor);

// How a patch package carries what it installs, as the service tells it from what it read of the
// package (MsiProbe::PackageReading): files of its own in the package's File table (a package of
// the replacement files), or transforms without files of its own (a standard patch). Nothing when
// it carries neither: applying it would change nothing, so it is refused.
enum class Form { Nothing, Files, Transforms };
NOX_INSTALLER_EXPORT Form formOf(const MsiPackage &package, const QString &lastAuthor);

// What a patch's transforms make of one installed product.
struct NOX_INSTALLER_EXPORT Reading
{
    bool misfit = false; // whether a transform is made for another product or version
    QString error;       // why they do not fit, or why they cannot be applied (in the language of the
                         // translators the program has installed); empty when they can
    MsiPackage package;  // the transformed package, with only the files that the patch adds or changes
};

// Applies the patch's transforms to a copy of the cached package (made in scratchFolder, a folder
// of the caller's own) in a child process, and checks that the patch's cabinets carry every file to
// install. False when the child did not run to its end (a damaged patch).
NOX_INSTALLER_EXPORT bool readForProduct(const QString &patchPath, const QStringList &transforms,
                                         const QString &productCode, const QString &cachedPackage,
                                         const QString &scratchFolder, Reading *reading);

// The work of readForProduct in the child: the request as readForProduct encodes it, the reading
// as it decodes it.
QByteArray readInChild(const QByteArray &request);

} // namespace MsiPatch

#endif
