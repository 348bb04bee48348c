// Points in an installation at which a crash test ends the process as a power loss would: when the
// environment variable NOX_MSI_KILL_AT names the point ("placed", or "placed:3" for its third
// time), the process sends itself SIGKILL there. Only builds with tests have the points
// (NOX_MSI_KILL_POINTS); in every other build reaching one does nothing and no variable is read.
#ifndef INSTALLER_MSIKILLPOINT_H
#define INSTALLER_MSIKILLPOINT_H

#include "installer/installerexport.h"

namespace MsiKillPoint {

#ifdef NOX_MSI_KILL_POINTS
NOX_INSTALLER_EXPORT void reached(const char *point);
#else
inline void reached(const char *) {}
#endif

} // namespace MsiKillPoint

#endif
