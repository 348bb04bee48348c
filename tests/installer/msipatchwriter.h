// Standard patches made for the tests, as nothing on this machine makes them: transforms written as
// the installer service (and libmsi) read them — a storage with its own string pool and one stream
// of row changes per changed table — and a patch package holding transforms and a cabinet stream,
// written with libgsf.
#ifndef TESTS_INSTALLER_MSIPATCHWRITER_H
#define TESTS_INSTALLER_MSIPATCHWRITER_H

// GLib's headers first: they use names that the toolkit defines as macros.
#include <libmsi.h>

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QStringList>
#include <QString>

namespace MsiPatchWriter {

struct Transform
{
    QString name;       // the sub-storage's name
    QString from;       // the package that it applies to
    QString to;         // the package that it makes of it
    QString targetCode; // what its summary information says it fits
    QString targetVersion;
    int validation = 0; // the validation flags (MsiTransform::Validation)
    // Strings numbered first in its pool (from 1), and streams written in place of the ones made,
    // by child name: for damaged transforms.
    QStringList poolStrings;
    QMap<QByteArray, QByteArray> replaced;
};

struct Patch
{
    QString products;  // the template: the product codes, ";"-separated
    QString patchCode; // the revision number
    QList<Transform> transforms;
    QString cabinetStream; // the name of the cabinet stream, and its bytes
    QByteArray cabinet;
};

// Writes the patch at path; scratch is a folder of the caller's own. False with a test failure
// added when something cannot be written.
bool write(const Patch &patch, const QString &path, const QString &scratch);

} // namespace MsiPatchWriter

#endif
