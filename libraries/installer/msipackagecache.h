// The cached packages: a copy of each installed product's package database, without its embedded
// cabinets, kept beside the product records (the folder "<registry database>.packages", one file
// "{PRODUCT-CODE}.msi" per product), so that a patch made as transforms can be applied to it later.
//
// A cached package counts only while its product is recorded: it is written before the record and
// removed when an installation that wrote it is undone; one left by an installation that was killed
// is removed by the next installation (removeOrphans()). Everything here runs under the
// installation lock.
#ifndef INSTALLER_MSIPACKAGECACHE_H
#define INSTALLER_MSIPACKAGECACHE_H

#include "installer/installerexport.h"

#include <QByteArray>
#include <QString>

#include "installer/msipackage.h"

namespace MsiPackageCache {

// The folder of the cached packages, and the cached package of a product (whether or not it exists).
NOX_INSTALLER_EXPORT QString folder();
NOX_INSTALLER_EXPORT QString path(const QString &productCode);

// Copies the package's database (its embedded cabinets left out, as package lists them) as the
// product's cached package, replacing one that is there, and flushes it to the disk.
NOX_INSTALLER_EXPORT bool store(const QString &productCode, const QString &packagePath, const MsiPackage &package,
                                QString *error);

// The copy in the probe's child (MsiProbe::copyPackage): the request as store() encodes it; the
// answer is empty on success, else what went wrong (an MsiText).
QByteArray copyInChild(const QByteArray &request);

// Removes the product's cached package; true when there is none afterwards.
NOX_INSTALLER_EXPORT bool remove(const QString &productCode);

// Removes the cached packages (and unfinished copies) of products that are not recorded.
NOX_INSTALLER_EXPORT void removeOrphans();

} // namespace MsiPackageCache

#endif
