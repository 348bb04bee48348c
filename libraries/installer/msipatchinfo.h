// What a patch package names, and whether it is applied. A patch's summary information holds the
// product codes that it patches (the template, separated by ";") and its own patch code (the first
// 38 characters of the revision number); applying it records that patch code in each patched
// product's record ("Patches", msiproducts.h). A setup asks here whether a patch is in place, so
// that a second run does not count it as missing.
#ifndef INSTALLER_MSIPATCHINFO_H
#define INSTALLER_MSIPATCHINFO_H

#include "installer/installerexport.h"

#include <QString>
#include <QStringList>

#include "installer/msiservice.h"

namespace MsiPatchInfo {

struct NOX_INSTALLER_EXPORT Codes
{
    QString patch;        // "{...}", upper case
    QStringList products; // the product codes that the patch names, upper case, each once
};

// The codes of the summary information's template and revision number; false when the template
// names no product code or the revision number starts with no patch code.
NOX_INSTALLER_EXPORT bool parse(const QString &summaryTemplate, const QString &summaryRevision, Codes *codes);

// Reads the codes of the patch package at path, once a child process has read the package without
// harm (MsiProbe::readsSafely). ERROR_SUCCESS; ERROR_PATCH_PACKAGE_OPEN_FAILED for a file that is
// missing or cannot be opened or read safely; ERROR_PATCH_PACKAGE_INVALID when it names no product
// or has no valid patch code.
NOX_INSTALLER_EXPORT UINT read(const QString &path, Codes *codes);

// INSTALLSTATE_DEFAULT when at least one of the patch's products is installed and the record of
// every installed one holds the patch code; INSTALLSTATE_UNKNOWN when none is installed or one of
// them lacks the patch; INSTALLSTATE_BADCONFIG when the product records cannot be read.
NOX_INSTALLER_EXPORT INSTALLSTATE state(const Codes &codes);

} // namespace MsiPatchInfo

#endif
