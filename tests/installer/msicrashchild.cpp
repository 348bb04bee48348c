// Installs a package or applies a patch in a process of its own, for the crash tests:
//   msi_crash_child install|patch PACKAGE
// NOX_REGISTRY, NOX_INSTALL_ROOT and NOX_MSI_KILL_AT (the point at which the installer kills the
// process) come from the environment. Prints the installer's result.
#include <cstdio>
#include <cstring>

#include <QString>

#include "installer/msiservice.h"

int main(int argc, char **argv)
{
    if (argc != 3 || (strcmp(argv[1], "install") != 0 && strcmp(argv[1], "patch") != 0)) {
        fprintf(stderr, "usage: msi_crash_child install|patch PACKAGE\n");
        return 2;
    }
    const QString package = QString::fromLocal8Bit(argv[2]);
    const auto *path = reinterpret_cast<const WCHAR *>(package.utf16());
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    const UINT result = strcmp(argv[1], "install") == 0 ? MsiInstallProductW(path, nullptr)
                                                        : MsiApplyPatchW(path, nullptr, INSTALLTYPE_DEFAULT, nullptr);
    printf("%u\n", result);
    return 0;
}
