// Installing a package or applying a patch: the work behind MsiInstallProductW and MsiApplyPatchW
// (msiservice.h states the results). One object serves one call.
#ifndef INSTALLER_MSIINSTALLER_H
#define INSTALLER_MSIINSTALLER_H

#include "installer/installerexport.h"

#include <QString>

#include "installer/msimessenger.h"

namespace MsiInstaller {

NOX_INSTALLER_EXPORT UINT installProduct(const MsiUiSettings &ui, const QString &packagePath,
                                         const QString &commandLine);
NOX_INSTALLER_EXPORT UINT applyPatch(const MsiUiSettings &ui, const QString &patchPath, const QString &commandLine);

// The root used when the command line names no TARGETDIR: $NOX_INSTALL_ROOT when set and not
// empty, else $XDG_DATA_HOME/kavix/drive (~/.local/share/kavix/drive).
NOX_INSTALLER_EXPORT QString defaultTargetRoot();

} // namespace MsiInstaller

#endif
