#!/usr/bin/env bash
# Installs the build into a fresh prefix, then uses it as a product team and a plug-in author
# would: a setup executable made with the installed kavix-mksetup (which finds the stage check,
# the payload tool and the setup program by itself, also when started through a symbolic link),
# and a plug-in project built against the installed package,
# whose references to the framework are all among the installed program's exports.
#   install_test.sh BUILD-DIR SOURCE-DIR STAGE-DIR
set -euo pipefail
build=$1 source=$2 stage=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/kavix-install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for file in bin/paytool bin/kavix-mksetup bin/kavix-checkstage libexec/kavix/setup \
            include/kavix/wizard/noxplugin.h include/kavix/payload/payload.h \
            lib/cmake/KavixSetup/KavixSetupConfig.cmake; do
  [ -e "$work/prefix/$file" ] || fail "$file was not installed"
done
if readelf -d "$work/prefix/libexec/kavix/setup" | grep -qE 'RPATH|RUNPATH'; then
  fail "the installed setup program has a run path"
fi

"$work/prefix/bin/kavix-mksetup" --stage "$stage" --out "$work/product-setup"
"$work/prefix/bin/paytool" list "$work/product-setup" | grep -q 'setup.xml' || fail "made setup lists no setup.xml"
mkdir "$work/links"
ln -s "$work/prefix/bin/kavix-mksetup" "$work/links/mksetup"
"$work/links/mksetup" --stage "$stage" --out "$work/linked-setup" || fail "kavix-mksetup fails through a link"
cmp -s "$work/product-setup" "$work/linked-setup" || fail "kavix-mksetup through a link made another setup"
"$work/links/mksetup" --version | grep -qx 'mksetup [0-9.]*' || fail "kavix-mksetup --version"
"$work/prefix/bin/kavix-checkstage" "$stage" || fail "the installed stage check refuses the sample stage"

cmake -S "$source/tests/install/fixtures/pluginproject" -B "$work/plugin" -G Ninja \
  -DCMAKE_PREFIX_PATH="$work/prefix" -DTESTTASK_SOURCES="$source/tests/wizard/testplugin" >/dev/null
cmake --build "$work/plugin" >/dev/null
module=$work/plugin/qvz_testtask.so
readelf -d "$module" | grep -q 'libnox_' && fail "the plug-in links a framework library"
exports=$(nm -D --defined-only "$work/prefix/libexec/kavix/setup" | awk '{print $3}' | sort -u)
missing=$(nm -D --undefined-only "$module" | awk '{print $2}' | grep -E 'Nox|nox' |
  sort -u | comm -23 - <(printf '%s\n' "$exports") || true)
[ -z "$missing" ] || fail "the program does not export: $(echo "$missing" | c++filt | tr '\n' ' ')"
echo "install test: installed, made a setup executable, built a plug-in against the package"
