/*
 * Turns a patch package's summary information into its codes and checks them against the installed
 * products' records. read opens the package read-only only after MsiProbe::readsSafely, then
 * passes the template and revision strings to parse; state looks up each parsed product through
 * MsiProducts.
 */
#include "installer/msipatchinfo.h"

#include <QFile>
#include <QFileInfo>

#include "installer/msiglib.h"
#include "installer/msiprobe.h"
#include "installer/msiproducts.h"

namespace MsiPatchInfo {

namespace {

// The length of a code in braces.
constexpr qsizetype kCodeLength = 38;

} // namespace

bool parse(const QString &summaryTemplate, const QString &summaryRevision, Codes *codes)
{
    Codes found;
    // Only the first 38 characters count, so "{A}{B}" yields "{A}"; the result must still pass
    // MsiProducts::isProductCode below.
    found.patch = summaryRevision.left(kCodeLength).toUpper();
    for (const QString &code : summaryTemplate.split(u';', Qt::SkipEmptyParts)) {
        if (MsiProducts::isProductCode(code.trimmed()))
            found.products.append(code.trimmed().toUpper());
    }
    // Codes are upper-cased before this, so one product named twice in different cases is kept
    // once.
    found.products.removeDuplicates();
    if (found.products.isEmpty() || !MsiProducts::isProductCode(found.patch))
        return false;
    *codes = std::move(found);
    return true;
}

UINT read(const QString &path, Codes *codes)
{
    const QByteArray file = QFile::encodeName(path);
    if (file.isEmpty() || !QFileInfo(path).isFile() || !MsiProbe::readsSafely(path))
        return ERROR_PATCH_PACKAGE_OPEN_FAILED;
    GRef<LibmsiDatabase> db =
        GRef<LibmsiDatabase>::take(libmsi_database_new(file.constData(), LIBMSI_DB_FLAGS_READONLY, nullptr, nullptr));
    if (!db)
        return ERROR_PATCH_PACKAGE_OPEN_FAILED;
    GRef<LibmsiSummaryInfo> summary = GRef<LibmsiSummaryInfo>::take(libmsi_summary_info_new(db.get(), 0, nullptr));
    if (!parse(MsiGlib::summaryString(summary.get(), LIBMSI_PROPERTY_TEMPLATE),
               MsiGlib::summaryString(summary.get(), LIBMSI_PROPERTY_UUID), codes))
        return ERROR_PATCH_PACKAGE_INVALID;
    return ERROR_SUCCESS;
}

INSTALLSTATE state(const Codes &codes)
{
    bool anyInstalled = false;
    for (const QString &product : codes.products) {
        MsiProductRecord record;
        const LONG found = MsiProducts::read(product, &record);
        // A product that is not installed is skipped; any other read failure ends the loop at
        // once.
        if (found == ERROR_FILE_NOT_FOUND)
            continue;
        if (found != ERROR_SUCCESS)
            return INSTALLSTATE_BADCONFIG;
        // A single installed product lacking the patch code makes the answer unknown, whatever the
        // others hold.
        if (!record.patches.contains(codes.patch, Qt::CaseInsensitive))
            return INSTALLSTATE_UNKNOWN;
        anyInstalled = true;
    }
    return anyInstalled ? INSTALLSTATE_DEFAULT : INSTALLSTATE_UNKNOWN;
}

} // namespace MsiPatchInfo
