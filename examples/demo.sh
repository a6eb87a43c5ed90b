#!/bin/sh
# Runs korvalis on the example price list in a scratch directory and shows what it wrote.
# usage: demo.sh KORVALIS, the path of the korvalis program
set -eu
if [ $# -ne 1 ]; then
    echo "usage: sh $0 KORVALIS   (the path of the korvalis program, e.g. /usr/bin/korvalis)" >&2
    exit 2
fi
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
examples=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/korvalis-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$examples/preisliste.htm" "$examples/KORVALIS.INP" "$work/"
cd "$work"
# The page is Latin-1; show it and the results in the terminal's own character set.
show() { if command -v iconv >/dev/null 2>&1; then iconv -f ISO-8859-1 "$1"; else cat "$1"; fi | tr -d '\r'; }
echo "\$ cat KORVALIS.INP"; show KORVALIS.INP
echo "\$ korvalis preisliste.htm"
status=0
"$tool" preisliste.htm || status=$?
echo "(exit status $status)"
echo "\$ cat preisliste.aus"; show preisliste.aus
echo "\$ cat preisliste.csv"; show preisliste.csv
echo "\$ korvalis -all preisliste.htm"
"$tool" -all preisliste.htm >/dev/null
echo "\$ cat preisliste.csv"; show preisliste.csv
