#!/usr/bin/env bash
# Refreshes the translation sources translations/<module>.ja_JP.ts from the user-visible texts
# (tr() and friends) in each module's sources. Developers run it after adding or changing such
# texts, then fill in the new Japanese translations (Qt Linguist, or by hand: write the text and
# drop type="unfinished"). The build only compiles the .ts files; it never changes them.
#
#   modules: noxsprt   the framework      libraries/
#            qvz_setup the setup plug-in  setup/
#            install   the main form      install/
#
# LUPDATE may name another lupdate (default: Qt 6's).
set -euo pipefail
cd "$(dirname "$0")/.."
lupdate=${LUPDATE:-/usr/lib/qt6/bin/lupdate}

update() { # module source-directory
  local module=$1 sources=$2
  # Locations are left out so that edits elsewhere in a file do not touch the catalogues.
  "$lupdate" -silent -no-obsolete -locations none -source-language en_US -target-language ja_JP \
    -extensions c,cpp,h,ui "$sources" -ts "translations/$module.ja_JP.ts"
  echo "translations/$module.ja_JP.ts: $(grep -c '<message' "translations/$module.ja_JP.ts" || true) message(s)," \
       "$(grep -c 'type="unfinished"' "translations/$module.ja_JP.ts" || true) untranslated"
}

update noxsprt libraries
update qvz_setup setup
update install install
