// Installing a package or applying a patch: the work behind MsiInstallProductW and MsiApplyPatchW
// (msiservice.h states the results). One object serves one call.
#ifndef INSTALLER_MSIINSTALLER_H
#define INSTALLER_MSIINSTALLER_H

#include <QString>

#include "installer/msimessenger.h"

namespace MsiInstaller {

UINT installProduct(const MsiUiSettings &ui, const QString &packagePath, const QString &commandLine);
UINT applyPatch(const MsiUiSettings &ui, const QString &patchPath, const QString &commandLine);

// The root used when the command line names no TARGETDIR: $NOX_INSTALL_ROOT when set and not
// empty, else $XDG_DATA_HOME/kavix/drive (~/.local/share/kavix/drive).
QString defaultTargetRoot();

} // namespace MsiInstaller

#endif
