// Points in an installation at which a crash test ends the process as a power loss would: when the
// environment variable NOX_MSI_KILL_AT names the point ("placed", or "placed:3" for its third
// time), the process sends itself SIGKILL there. Without the variable nothing happens.
#ifndef INSTALLER_MSIKILLPOINT_H
#define INSTALLER_MSIKILLPOINT_H

#include "installer/installerexport.h"

namespace MsiKillPoint {

NOX_INSTALLER_EXPORT void reached(const char *point);

} // namespace MsiKillPoint

#endif
