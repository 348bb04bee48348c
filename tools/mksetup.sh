#!/usr/bin/env bash
# Builds a setup executable: the setup program with a product's files packed behind it.
#
#   tools/mksetup.sh [--paytool PAYTOOL] [--program SETUP] --stage DIR --out FILE [--requirements XML]
#
# Installed (cmake --install) as bin/kavix-mksetup, it finds the payload tool beside itself and the
# setup program in ../libexec/kavix/setup; from the source tree both must be given.
#
# DIR holds the product as Setup is to unpack it:
#   - the files at its top (setup.xml, the side-bar image, installer programs) go into the group
#     "runtime" and are unpacked straight into Setup's temporary folder;
#   - each folder D becomes the group D, unpacked as the folder D with everything below it, its
#     subfolders included (so "installer" entries name packages as "D\name.msi", and a
#     documentation tree keeps its folders).
# A file's path below its folder, and the folder names joined to it, may take at most 29 bytes.
# --requirements puts that XML document into the payload's custom data, where the requirements
# page reads the disk space that the installation needs.
set -euo pipefail

usage() {
  echo "usage: $0 [--paytool PAYTOOL] [--program SETUP] --stage DIR --out FILE [--requirements XML]" >&2
  exit 2
}

paytool='' program='' stage='' out='' requirements=''
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case "$1" in
    --paytool) paytool=$2 ;;
    --program) program=$2 ;;
    --stage) stage=$2 ;;
    --out) out=$2 ;;
    --requirements) requirements=$2 ;;
    *) usage ;;
  esac
  shift 2
done
here=$(dirname "$0")
[ -n "$paytool" ] || paytool=$here/paytool
[ -n "$program" ] || program=$here/../libexec/kavix/setup
[ -n "$stage" ] && [ -n "$out" ] || usage
[ -x "$paytool" ] || { echo "mksetup: $paytool is not a program" >&2; exit 1; }
[ -x "$program" ] || { echo "mksetup: $program is not a program" >&2; exit 1; }
[ -f "$stage/setup.xml" ] || { echo "mksetup: $stage holds no setup.xml" >&2; exit 1; }

absolute() { (cd "$(dirname "$1")" && printf '%s/%s\n' "$PWD" "$(basename "$1")"); }
paytool=$(absolute "$paytool")
program=$(absolute "$program")
out=$(absolute "$out")
[ -z "$requirements" ] || requirements=$(absolute "$requirements")

# The files go to paytool as a list on its standard input, so that a product of any number of files
# packs (a command line holds only so many). paytool writes the setup aside and renames it into
# place: a failure leaves an earlier FILE as it was, and the program is never changed.
args=(pack "$out" --stub "$program" --files-from - --null)
[ -z "$requirements" ] || args+=(--custom "$requirements")
cd "$stage"
args+=(--group runtime)
while IFS= read -r -d '' folder; do
  folder=${folder#./}
  args+=(--group "$folder:$folder")
done < <(find . -mindepth 1 -maxdepth 1 -type d -print0 | sort -z)

list_files() {
  local folder format
  find . -mindepth 1 -maxdepth 1 -type f -printf '%P@runtime\0' | sort -z
  while IFS= read -r -d '' folder; do
    folder=${folder#./}
    # Each file's path below its folder, with the folder as its group (find -printf takes "\" and
    # "%" in the folder's name as directives, so they are escaped).
    format=${folder//\\/\\\\}
    format=${format//%/%%}
    (cd "$folder" && find . -type f -printf "%P@$format\\0" | sort -z)
  done < <(find . -mindepth 1 -maxdepth 1 -type d -print0 | sort -z)
}

list_files | "$paytool" "${args[@]}"
