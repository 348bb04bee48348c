#!/usr/bin/env bash
# Builds a setup executable: the setup program with a product's files packed behind it.
#
#   tools/mksetup.sh [--paytool PAYTOOL] [--program SETUP] --stage DIR --out FILE [--requirements XML]
#
# Installed (cmake --install) as bin/kavix-mksetup, it finds the payload tool beside itself (also
# when started through a symbolic link) and the setup program in ../libexec/kavix/setup; from the
# source tree both must be given. The stage check, kavix-checkstage, lies beside the payload tool.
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
#
# Before anything is written, kavix-checkstage checks the stage with the setup program's own
# readers (setup.xml, every file, package and handler it names, the side-bar image, the
# requirements document, the lengths of the names); when it finds an error, every problem is
# listed, nothing is written and the exit status is 1. Usage errors exit with 2.
set -euo pipefail

name=$(basename "$0")
synopsis="usage: $name [--paytool PAYTOOL] [--program SETUP] --stage DIR --out FILE [--requirements XML]"
help() {
  cat <<EOT
$synopsis

Packs the product staged in DIR behind the setup program into the setup executable FILE, after
checking the stage (kavix-checkstage): setup.xml, the files, folders, packages and handlers that it
names, the side-bar image, the requirements document XML and the lengths of the names. Every
problem is listed; on an error nothing is written and an earlier FILE stays as it was.

  --stage DIR           the product as Setup unpacks it (setup.xml at its top)
  --out FILE            the setup executable to write (its folder must exist)
  --requirements XML    the requirements document (disk space), kept in the payload
  --paytool PAYTOOL     the payload tool (default: paytool beside this tool)
  --program SETUP       the setup program (default: ../libexec/kavix/setup from this tool)
  --help, --version
EOT
}
usage() {
  [ $# -eq 0 ] || echo "$name: $*" >&2
  echo "$synopsis" >&2
  exit 2
}
fail() { echo "$name: $*" >&2; exit 1; }

# The folder of this tool itself, a symbolic link to it followed.
here=$(dirname "$(readlink -f "$0")")
paytool='' program='' stage='' out='' requirements='' version=''
while [ $# -gt 0 ]; do
  case "$1" in
    --help|-h) help; exit 0 ;;
    --version) version=1; shift; continue ;;
    --paytool|--program|--stage|--out|--requirements) [ $# -ge 2 ] || usage "$1 needs a value" ;;
    *) usage "unknown argument $1" ;;
  esac
  case "$1" in
    --paytool) paytool=$2 ;;
    --program) program=$2 ;;
    --stage) stage=$2 ;;
    --out) out=$2 ;;
    --requirements) requirements=$2 ;;
  esac
  shift 2
done
[ -n "$paytool" ] || paytool=$here/paytool
[ -n "$program" ] || program=$here/../libexec/kavix/setup
if [ -z "$version" ]; then
  [ -n "$stage" ] || usage "no --stage given"
  [ -n "$out" ] || usage "no --out given"
fi
checker=$(dirname "$paytool")/kavix-checkstage
[ -x "$checker" ] || fail "$checker is not a program (the stage check lies beside the payload tool)"
if [ -n "$version" ]; then
  echo "$name $("$checker" --version | sed 's/.* //')"
  exit 0
fi
[ -x "$paytool" ] || fail "$paytool is not a program"
[ -x "$program" ] || fail "$program is not a program"
[ -d "$stage" ] || fail "the stage $stage is not a folder"
outdir=$(dirname "$out")
[ -d "$outdir" ] || fail "the folder $outdir of the output $out does not exist"

check=("$checker")
[ -z "$requirements" ] || check+=(--requirements "$requirements")
# The stage as an absolute path: a name that starts with "-" is not taken for an option.
if ! "${check[@]}" "$(cd "$stage" && pwd)"; then
  fail "the stage $stage was not packed: fix the errors above (nothing was written)"
fi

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
