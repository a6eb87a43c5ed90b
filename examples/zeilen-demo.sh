#!/bin/sh
# Runs the pipeline korvalis-zeilen | korvalis -all on a page of today's layout in a scratch
# directory and shows each step. usage: zeilen-demo.sh KORVALIS-ZEILEN KORVALIS
set -eu
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
zeilen=$(absolute "$1")
korvalis=$(absolute "$2")
examples=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/korvalis-zeilen-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$examples/heute.html" "$examples/KORVALIS.INP" "$work/"
cd "$work"
# One-line cells, tabs, omitted end tags, entities and a colspan: korvalis alone reads nothing here.
echo "\$ cat heute.html"; cat heute.html
echo "\$ korvalis-zeilen heute.html > heute.htm && korvalis -all heute.htm"
status=0
{ "$zeilen" heute.html > heute.htm && "$korvalis" -all heute.htm; } || status=$?
echo "(exit status $status)"
echo "\$ cat heute.htm"; cat heute.htm
# The page is UTF-8, and korvalis keeps its bytes.
echo "\$ cat heute.csv"; tr -d '\r' < heute.csv
