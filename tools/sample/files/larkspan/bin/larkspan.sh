#!/bin/sh
# Larkspan: prints the outline it is given as a chart heading.
[ $# -eq 1 ] || { echo "usage: larkspan.sh OUTLINE" >&2; exit 2; }
printf 'Chart of %s\n' "$1"
