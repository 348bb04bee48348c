#!/bin/sh
# The sample product's installer-runtime installer. Setup starts it in its own folder with the
# quiet switches of the runtime's version as one argument ("/q" before 2.0, else
# "/c:msiinst /delayrebootq"). It records the runtime in the system folder of the drive that the
# installer service installs to, and ends with 0 (installed).
set -eu
root=${NOX_INSTALL_ROOT:-${XDG_DATA_HOME:-$HOME/.local/share}/kavix/drive}
system="$root/Windows/System32"
mkdir -p "$system"
printf 'installer runtime 2.0\nswitches: %s\n' "$*" >"$system/msiruntime.txt"
echo "instmsi: installer runtime recorded in $system"
