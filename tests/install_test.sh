#!/bin/sh
# The manual renders without warnings; install puts the tool, the manual and the docs in place
# under DESTDIR; the Debian package unpacks to a tool that runs the example.
# usage: install_test.sh SOURCE_DIR BUILD_DIR
set -eu
source=$1
build=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvalis-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

warnings=$(groff -man -ww -z "$source/man/korvalis.1" 2>&1) || fail "groff: $warnings"
[ -z "$warnings" ] || fail "groff warns: $warnings"
if command -v mandoc >/dev/null 2>&1; then
    lint=$(mandoc -T lint -W warning "$source/man/korvalis.1" 2>&1) || true
    [ -z "$lint" ] || fail "mandoc: $lint"
fi
for section in NAME '\\(:UBERSICHT' BESCHREIBUNG OPTIONEN DATEIEN BEISPIELE EXIT-STATUS DIAGNOSE 'SIEHE AUCH'; do
    grep -q "^\.SH $section\$" "$source/man/korvalis.1" || fail "manual lacks section $section"
done

DESTDIR=$scratch/stage cmake --install "$build" --prefix /opt/korvalis >/dev/null
for f in bin/korvalis share/man/man1/korvalis.1 share/doc/korvalis/README.md \
         share/doc/korvalis/examples/preisliste.htm share/doc/korvalis/examples/KORVALIS.INP; do
    [ -f "$scratch/stage/opt/korvalis/$f" ] || fail "install did not put $f in place"
done

(cd "$build" && cpack -G DEB -B "$scratch/pkg" >/dev/null) || fail "cpack"
deb=$(ls "$scratch"/pkg/korvalis_*.deb) || fail "no package"
dpkg-deb -f "$deb" Package Maintainer Depends Description | grep -q '^Depends: .*libc6' || fail "no computed libc6 dependency"
dpkg-deb -x "$deb" "$scratch/root"
mkdir "$scratch/run"
cp "$scratch/root/usr/share/doc/korvalis/examples/preisliste.htm" "$scratch/root/usr/share/doc/korvalis/examples/KORVALIS.INP" "$scratch/run/"
(cd "$scratch/run" && "$scratch/root/usr/bin/korvalis" preisliste.htm >/dev/null) || fail "unpacked tool failed"
printf 'Walnusskerne;250 g;4,95\r\n' > "$scratch/want"
tail -n 1 "$scratch/run/preisliste.csv" | cmp -s - "$scratch/want" || fail "unpacked tool wrote a wrong result"
[ "$(wc -l < "$scratch/run/preisliste.csv")" -eq 5 ] || fail "unpacked tool wrote a wrong number of rows"
echo "install and package: ok"
