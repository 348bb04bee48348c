// A transform: the changes that turn one package database into another, a storage of streams — its
// own string pool ("_StringPool", "_StringData"), one stream per changed table and its summary
// information — as standard patches carry them in their sub-storages.
//
// A table's stream is a run of rows. Each starts with a 16-bit mask: with bit 0 set, the first
// (mask >> 8) columns follow and the row is inserted or replaced whole; a mask of 0 carries the
// primary key alone and deletes that row; any other mask carries the key and each column i whose
// bit i is set, which are changed (or inserted, when no row has the key). Strings are numbers in
// the transform's pool (2 bytes, 3 when the pool says so), 2-byte integers are stored plus 0x8000
// and 4-byte ones with the top bit flipped, 0 standing for null; binary columns name a stream.
//
// The transform's summary information says what it fits: its revision number is "{target product
// code}target version;{upgraded product code}upgraded version;{upgrade code}", and the high word of
// its character count holds the validation flags (product, version fields, version relation).
//
// libmsi has its own application of transforms, but the one of the version on this platform finds
// no table of a transform, so the service reads transforms itself and applies the rows with SQL.
// Everything is read from the patch, which is not trusted: sizes and numbers are checked, and the
// reading runs in the probe's child process (MsiProbe).
#ifndef INSTALLER_MSITRANSFORM_H
#define INSTALLER_MSITRANSFORM_H

#include "installer/installerexport.h"

#include <gsf/gsf-infile.h>
#include <libmsi.h>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class NOX_INSTALLER_EXPORT MsiTransform
{
public:
    // The tables whose changes are applied: those that installing reads. A transform's changes of
    // other tables do not change what is installed.
    static const QStringList &appliedTables();

    // Reads the transform of a storage. False with *error when it is malformed or too large.
    bool read(GsfInfile *storage, QString *error);

    // Whether it fits a database of that product code and version; *why tells why not.
    bool fits(const QString &productCode, const QString &productVersion, QString *why) const;

    // Applies the changes of the applied tables to the database (opened for changes; they are not
    // committed). False with *error when a change cannot be made or a changed table has columns
    // other than the database's.
    bool apply(LibmsiDatabase *db, QString *error) const;

    // Whether it changes files by binary deltas (rows of the Patch table), which are not applied.
    bool carriesDeltas() const { return fCarriesDeltas; }

    QString targetProductCode() const { return fTargetCode; }
    QString targetVersion() const { return fTargetVersion; }

    // Validation flags (the high word of the character count).
    enum Validation {
        ValidateProduct = 0x0002,
        ValidateMajor = 0x0008,
        ValidateMinor = 0x0010,
        ValidateUpdate = 0x0020,
        NewLess = 0x0040,
        NewLessOrEqual = 0x0080,
        NewEqual = 0x0100,
        NewGreaterOrEqual = 0x0200,
        NewGreater = 0x0400,
    };

private:
    bool readSummary(GsfInfile *storage, QString *error);
    bool readStrings(GsfInfile *storage, QString *error);

    QString fTargetCode;
    QString fTargetVersion;
    int fValidation = 0;
    QStringList fStrings; // by number; 0 stands for null
    int fStringBytes = 2;
    QHash<QString, QByteArray> fTables; // the applied tables' streams, by table
    QStringList fNewColumnTables;       // tables whose columns the transform defines
    bool fCarriesDeltas = false;
};

#endif
