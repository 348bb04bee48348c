#!/usr/bin/env bash
# The main job on a sample tree: package a small tree onto a stub program, list the payload, unpack
# it, show and compare what was unpacked, clean it away again, then set and read back the custom
# data. Usage: tools/demo.sh BUILD-DIR. Exits non-zero on the first failure; removes its files.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD-DIR" >&2
  exit 2
fi
paytool=$(cd "$1" && pwd)/tools/paytool
if [ ! -x "$paytool" ]; then
  echo "demo: $paytool is missing; build first" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/paytool-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT

step() { printf '\n== %s\n' "$*"; }
run() { printf '$ %s\n' "$*" | sed "s|$work|\$WORK|g"; "$@"; }
die() { echo "demo: $*" >&2; exit 1; }
tree_of() { (cd "$1" && find . -mindepth 1 | sort | sed 's|^\./|  |'); }

step "A sample tree and a stub program (a copy of /bin/true)"
mkdir -p "$work/tree/docs/figures" "$work/tree/bin" "$work/out"
printf 'Read me first.\n' >"$work/tree/readme.txt"
printf 'Une note accentu\xc3\xa9e.\n' >"$work/tree/café.txt"
printf 'The guide.\n' >"$work/tree/docs/guide.txt"
printf 'Figure 1.\n' >"$work/tree/docs/figures/figure-1.txt"
printf '#!/bin/sh\necho tool\n' >"$work/tree/bin/tool.sh"
chmod 755 "$work/tree/bin/tool.sh"
printf '<requirements version="1"/>' >"$work/requirements.xml"
cp /bin/true "$work/stub"
tree_of "$work/tree"

step "Package it in the tree (group paths are looked up from there); a folder gets a group of its own"
(cd "$work/tree" && run "$paytool" pack "$work/setup.bin" --stub "$work/stub" \
  --group docs:docs --group tools:bin --custom "$work/requirements.xml" \
  readme.txt "café.txt" guide.txt@docs figures/figure-1.txt@docs tool.sh@tools)

step "The packaged file still runs as its stub"
run "$work/setup.bin" || die "the packaged stub does not run"
echo "exit status 0"

step "List the payload"
run "$paytool" list "$work/setup.bin"

step "Unpack everything and compare it with the tree"
run "$paytool" unpack "$work/setup.bin" "$work/out"
diff -r "$work/tree" "$work/out" || die "the unpacked tree differs from the sample tree"
echo "identical to the sample tree"
[ -x "$work/out/bin/tool.sh" ] || die "bin/tool.sh lost its mode"

step "Unpack again into an empty directory, then clean what was unpacked"
mkdir "$work/clean"
run "$paytool" unpack --clean "$work/setup.bin" "$work/clean"
[ -z "$(ls -A "$work/clean")" ] || die "cleaning left files behind"
echo "the directory is empty again"

step "Unpack one group"
mkdir "$work/docs-only"
run "$paytool" unpack "$work/setup.bin" "$work/docs-only" docs
[ -f "$work/docs-only/docs/guide.txt" ] && [ ! -e "$work/docs-only/readme.txt" ] || die "unpacked more than the group"

step "Read the custom data, rewrite it in place and read it back"
run "$paytool" custom "$work/setup.bin"
printf '<requirements version="2"/>' >"$work/new.xml"
run "$paytool" custom "$work/setup.bin" --set "$work/new.xml"
value=$(run "$paytool" custom "$work/setup.bin" | tail -n 1)
echo "$value"
[ "$value" = '<requirements version="2"/>' ] || die "the custom data reads back as: $value"

step "Failures are reported and never pass as success"
for args in "list $work/stub" "unpack $work/setup.bin $work/out no-such-name" "pack $work/x.bin --stub $work/stub missing.txt"; do
  # shellcheck disable=SC2086
  if (cd "$work/tree" && run "$paytool" $args); then
    die "paytool $args succeeded"
  else
    echo "exit status $?"
  fi
done

step "Done; the temporary files are removed"
