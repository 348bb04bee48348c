#!/usr/bin/env bash
# Runs the sample product's setup executable from start to end: in a window when a display is
# there, else on a virtual X server (xvfb-run). The wizard driver plug-in walks through the pages
# as a user would and takes a picture of each one. Then shows what was installed where.
#
#   tools/sample/demo.sh BUILD-DIR
#
# Everything the run writes stays below BUILD-DIR/demo, which is emptied first: the drive that
# the packages are installed to (drive/), the registry database, the home folder that receives the
# documentation (home/), the temporary folder (tmp/), the pictures (screenshots/) and the
# disk-usage statistics (disk-usage.txt).
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD-DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
setup=$build/tools/sample/larkspan-setup
report=$build/tools/sample/installreport
driver=$build/plugins/generic/libnoxwizarddriver.so
for file in "$setup" "$report" "$driver"; do
  [ -e "$file" ] || { echo "demo: $file is missing; build first" >&2; exit 1; }
done

demo=$build/demo
rm -rf "$demo"
mkdir -p "$demo"/{drive,home,tmp,screenshots}
mkdir -m 700 "$demo/run"
cp "$setup" "$demo/larkspan-setup"

step() { printf '\n== %s\n' "$*"; }
die() { echo "demo: $*" >&2; exit 1; }
tree_of() { (cd "$1" && find . -mindepth 1 | sort | sed 's|^\./|  |'); }

# A display of the user's own needs its authority file, which is found through the real home.
export XAUTHORITY=${XAUTHORITY:-$HOME/.Xauthority}
export HOME=$demo/home
export NOX_REGISTRY=$demo/registry.sqlite3
export NOX_INSTALL_ROOT=$demo/drive
export TMPDIR=$demo/tmp TEMP=$demo/tmp TMP=$demo/tmp
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$demo/run}
export QT_PLUGIN_PATH=$build/plugins
export QT_QPA_GENERIC_PLUGINS=noxwizarddriver
export NOX_DRIVER_OUT=$demo/screenshots

# DEBUG=100 shows the temporary-folder page, which a run skips when it finds a folder by itself.
command=("$demo/larkspan-setup" -p "stats=$demo/disk-usage.txt" -p DEBUG=100)
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  step "Running the setup in a window (each page stays on screen for a moment)"
  export NOX_DRIVER_PACE=1500
  unset QT_QPA_PLATFORM
else
  step "No display: running the setup on a virtual X server"
  command -v xvfb-run >/dev/null || die "xvfb-run is missing (Debian package xvfb)"
  export NOX_DRIVER_PACE=400 QT_QPA_PLATFORM=xcb
  command=(xvfb-run -a -s "-screen 0 1024x768x24" "${command[@]}")
fi
status=0
timeout 300 "${command[@]}" || status=$?
[ "$status" -eq 0 ] || die "the setup ended with status $status"

step "The pages, as the driver saw them"
sed 's/^/  /' "$demo/screenshots/pages.txt"
ls "$demo/screenshots"/*.png >/dev/null 2>&1 || die "no pictures were taken"

step "What Setup recorded"
"$report"

step "Installed files below the drive ($NOX_INSTALL_ROOT)"
tree_of "$NOX_INSTALL_ROOT"

step "The documentation ($HOME/Help)"
[ -d "$HOME/Help" ] || die "the documentation was not copied"
tree_of "$HOME/Help"

step "The installer runtime"
cat "$NOX_INSTALL_ROOT/Windows/System32/msiruntime.txt"

step "Disk usage during the installation ($demo/disk-usage.txt)"
[ -f "$demo/disk-usage.txt" ] || die "no statistics file was written"
grep -v '^#' "$demo/disk-usage.txt" | sed '/^$/d; s/^/  /'

step "The temporary folder after the run"
if [ -n "$(ls -A "$TMPDIR" | grep -v '^runtime-' || true)" ]; then
  tree_of "$TMPDIR"
  die "Setup left unpacked files behind"
fi
echo "  empty: Setup removed what it unpacked"

step "Done; pictures in $demo/screenshots"
