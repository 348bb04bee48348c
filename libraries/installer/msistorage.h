// The compound files that installer packages, patches and transforms are, read and written through
// libgsf: stream names as packages encode them, whole streams read within a limit, and storages
// copied. Internal to the service.
//
// A package names its table streams and its other streams in an encoding of its own: ASCII letters,
// digits, "." and "_" are packed two to a character (U+3800 to U+47FF) or one (U+4800 to U+483F),
// and a table's stream starts with U+4840. libgsf names a child by the UTF-8 of that text.
#ifndef INSTALLER_MSISTORAGE_H
#define INSTALLER_MSISTORAGE_H

#include "installer/installerexport.h"

#include <gsf/gsf-infile.h>
#include <gsf/gsf-outfile.h>

#include <QByteArray>
#include <QSet>
#include <QString>

#include "installer/msiglib.h"

namespace MsiStorage {

// The child name of a table's stream (table true) or of another stream named in a package.
NOX_INSTALLER_EXPORT QByteArray encodedName(const QString &name, bool table);
// The table that a child name stands for; a null string when it is no table's stream.
NOX_INSTALLER_EXPORT QString tableName(const QByteArray &encoded);

// Opens a compound file for reading; none with *error when it is not one.
NOX_INSTALLER_EXPORT GRef<GsfInfile> open(const QString &path, QString *error);

// The child storage of that name; none when there is no such child or it is a stream.
NOX_INSTALLER_EXPORT GRef<GsfInfile> storage(GsfInfile *parent, const QByteArray &name);

// Reads a child stream whole. False with *error when it is missing (*missing set when given),
// is a storage, holds more than limit bytes or cannot be read.
NOX_INSTALLER_EXPORT bool readStream(GsfInfile *parent, const QByteArray &name, qint64 limit, QByteArray *data,
                                     QString *error, bool *missing = nullptr);

// Copies every child of from into to, storages with their class ids, leaving out the direct child
// streams named in skip. False with *error when a child cannot be read or written.
NOX_INSTALLER_EXPORT bool copyChildren(GsfInfile *from, GsfOutfile *to, const QSet<QByteArray> &skip, QString *error);

} // namespace MsiStorage

#endif
