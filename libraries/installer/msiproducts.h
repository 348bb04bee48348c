// The record of installed products in the registry, one key per product below
// HKEY_LOCAL_MACHINE\Software\Kavix\Installer\Products, named by the product code in upper case.
// "Folders" and "ChosenFolders" came later than the other values: a record without them has none.
// "ProductVersion" is written last, so that a record cut short by a crash does not count.
#ifndef INSTALLER_MSIPRODUCTS_H
#define INSTALLER_MSIPRODUCTS_H

#include "installer/installerexport.h"

#include <QString>
#include <QStringList>

#include "platform/winapi.h"

struct NOX_INSTALLER_EXPORT MsiProductRecord
{
    QString code; // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case
    QString name;
    QString version;
    QString installLocation; // the folder that holds every installed file
    QString targetRoot;
    QStringList files;   // absolute paths
    QStringList patches; // patch codes
    QStringList folders; // absolute paths of the empty folders that the package declares
    // The folders that the command line chose, each "folder below the root<TAB>absolute folder";
    // patches of the product follow them.
    QStringList chosenFolders;
};

namespace MsiProducts {

// Whether the text is a product code: a GUID in braces, hexadecimal digits in either case.
NOX_INSTALLER_EXPORT bool isProductCode(const QString &text);

// The registry key of a product, below HKEY_LOCAL_MACHINE.
NOX_INSTALLER_EXPORT QString keyPath(const QString &code);

// ERROR_SUCCESS with the record; ERROR_FILE_NOT_FOUND when the product is not recorded (or its
// record has no version); another registry code when the records cannot be read.
NOX_INSTALLER_EXPORT LONG read(const QString &code, MsiProductRecord *record);

// ERROR_SUCCESS when the product is recorded, without reading the rest of its record (its file
// list can take megabytes); otherwise what read() answers without a record or its version.
NOX_INSTALLER_EXPORT LONG recorded(const QString &code);

// Writes the whole record in one registry batch: stored whole, or on failure not at all (the
// record before, if any, stays as it was); ERROR_SUCCESS or the registry's code.
NOX_INSTALLER_EXPORT LONG write(const MsiProductRecord &record);

// As write(record), with the files given as the text that the record keeps in place of
// record.files (which is not written): each absolute path followed by a NUL. An installation of
// tens of thousands of files builds this text alone, with no string per path beside it.
NOX_INSTALLER_EXPORT LONG write(const MsiProductRecord &record, const QString &files);

// A registry result as a message shows it: its words, then its number for a fault report.
NOX_INSTALLER_EXPORT QString errorText(LONG result);

} // namespace MsiProducts

#endif
