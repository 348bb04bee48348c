#!/usr/bin/env bash
# Build entry point.
#   ./build.sh test   install missing packages, check that every tracked C and C++ file is formatted
#                     as .clang-format says, configure, build (warnings are errors), run every
#                     test, then every test again under AddressSanitizer and
#                     UndefinedBehaviorSanitizer, and a fixed run of each payload fuzz target
#   ./build.sh demo   build the shipped program (optimised, stripped, into build-release/) and the
#                     sample product's setup executable, run the payload tool on a sample tree, then
#                     run the setup through its pages (in a window, or on a virtual X server without
#                     a display) and show what it installed
set -euo pipefail
cd "$(dirname "$0")"
top=$PWD

# The Debian packages that building the program and the demo need, and what a made setup
# executable needs on the user's machine (README), installed here as well.
packages=(
  cmake ninja-build g++
  qt6-base-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  libexpat1-dev libsqlite3-dev
  pkg-config libmsi-dev libgcab-dev libgsf-1-dev wixl
  xvfb xauth fonts-ipafont fonts-dejavu-core
  libqt6widgets6 libqt6network6 libmsi0 libgcab-1.0-0 libgsf-1-114 libsqlite3-0 libexpat1
  fonts-ipafont-gothic qt6-translations-l10n
)
# What the tests need besides: the test framework, the installer tools that make and read test
# packages, clang for the fuzz targets, and git and clang-format for the format check.
test_packages=(clang libclang-rt-14-dev googletest libgtest-dev libgmock-dev msitools git clang-format)

install_packages() { # packages...
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "build.sh: missing packages: ${missing[*]} (run as root, or install them)" >&2
    exit 1
  fi
  echo "build.sh: installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

jobs=$(nproc)

configure_and_build() { # dir [cmake args...]
  local dir=$1; shift
  cmake -S "$top" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

# Every tracked C and C++ file as .clang-format says: the run fails when one differs (each is named;
# `clang-format -i FILE` mends it).
check_format() {
  git -C "$top" ls-files -z -- '*.c' '*.h' '*.cpp' | (cd "$top" && xargs -0 clang-format --dry-run -Werror)
}

run_tests() {
  check_format
  configure_and_build "$top/build" -DBUILD_TESTING=ON -DNOX_WERROR=ON
  (cd "$top/build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs")
  # Everything again, built with the address and undefined-behaviour sanitizers. Leaks are checked
  # in the payload library, which frees all it takes; the programs above it keep their plug-in
  # manager, plug-ins and the toolkit's caches until the process ends, as designed.
  configure_and_build "$top/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DNOX_SANITIZE=address,undefined \
    -DBUILD_TESTING=ON -DNOX_WERROR=ON
  (cd "$top/build-sanitize" && ctest --output-on-failure -j "$jobs" -L payload)
  (cd "$top/build-sanitize" && ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen \
    ctest --output-on-failure -j "$jobs" -LE payload)
  # Hostile payload files through load, unpack and clean, and packaging recipes: a fixed number of
  # fuzzed inputs each.
  "$top/tests/payload/fuzz/run.sh" "$top/build-fuzz"
}

# The shipped program: optimised and stripped; also what `cmake --install build-release` installs.
build_release() {
  cmake -S "$top" -B "$top/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$top/build-release" -j "$jobs" --target kavixsetup paytool checkstage sample_setup installreport wizarddriver
}

run_demo() {
  build_release
  "$top/tools/demo.sh" "$top/build-release"
  "$top/tools/sample/demo.sh" "$top/build-release"
}

case "${1:-}" in
  test) install_packages "${packages[@]}" "${test_packages[@]}"; run_tests ;;
  demo) install_packages "${packages[@]}"; run_demo ;;
  *) echo "usage: $0 test|demo" >&2; exit 2 ;;
esac
