#!/bin/sh
# Every manual renders without warnings; install puts the tools, the compressed manuals and the docs
# in place under DESTDIR; the example script explains itself; the Debian package passes lintian and
# unpacks to a tool that runs the example.
# usage: install_test.sh SOURCE_DIR BUILD_DIR
set -eu
source=$1
build=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvalis-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

command -v man >/dev/null 2>&1 || fail "man is missing: apt-get install man-db"
for manual in "$source"/man/*.1; do
    warnings=$(groff -man -ww -z "$manual" 2>&1) || fail "groff: $warnings"
    [ -z "$warnings" ] || fail "groff warns on $manual: $warnings"
    for locale in C C.UTF-8; do
        warnings=$(LC_ALL=$locale MANWIDTH=80 man -l "$manual" 2>&1 >/dev/null) || fail "man -l $manual: $warnings"
        [ -z "$warnings" ] || fail "man -l warns on $manual in $locale: $warnings"
    done
    if command -v mandoc >/dev/null 2>&1; then
        lint=$(mandoc -T lint -W warning "$manual" 2>&1) || true
        [ -z "$lint" ] || fail "mandoc: $lint"
    fi
done
# korvalis's own manual is clean down to mandoc's style remarks.
if command -v mandoc >/dev/null 2>&1; then
    lint=$(mandoc -T lint "$source/man/korvalis.1" 2>&1) || true
    [ -z "$lint" ] || fail "mandoc: $lint"
fi
for section in NAME '\\(:UBERSICHT' BESCHREIBUNG OPTIONEN UMGEBUNG DATEIEN BEISPIELE EXIT-STATUS DIAGNOSE 'SIEHE AUCH'; do
    grep -q "^\.SH $section\$" "$source/man/korvalis.1" || fail "manual lacks section $section"
done
sed -n '/^\.SH SIEHE AUCH/,$p' "$source/man/korvalis.1" | grep -q '^\.BR korvalis\\-zeilen (1)' ||
    fail "manual does not name korvalis-zeilen(1) under SIEHE AUCH"

# korvalis-zeilen's manual: its sections, and each manual names the other.
for section in NAME '\\(:UBERSICHT' BESCHREIBUNG OPTIONEN 'ZEICHENS\\(:ATZE' BEISPIELE EXIT-STATUS DIAGNOSE 'SIEHE AUCH'; do
    grep -q "^\.SH $section\$" "$source/man/korvalis-zeilen.1" || fail "korvalis-zeilen.1 lacks section $section"
done
sed -n '/^\.SH SIEHE AUCH/,$p' "$source/man/korvalis-zeilen.1" | grep -q '^\.BR korvalis (1)' ||
    fail "korvalis-zeilen.1 does not name korvalis(1) under SIEHE AUCH"

DESTDIR=$scratch/stage cmake --install "$build" --prefix /opt/korvalis >/dev/null
stage=$scratch/stage/opt/korvalis
for f in bin/korvalis bin/korvalis-zeilen share/doc/korvalis/README.md share/doc/korvalis/copyright \
         share/doc/korvalis/changelog.gz share/doc/korvalis/examples/preisliste.htm \
         share/doc/korvalis/examples/KORVALIS.INP share/doc/korvalis/examples/demo.sh \
         share/doc/korvalis/examples/heute.html share/doc/korvalis/examples/zeilen-demo.sh; do
    [ -f "$stage/$f" ] || fail "install did not put $f in place"
done
for manual in "$source"/man/*.1; do
    name=$(basename "$manual")
    [ ! -e "$stage/share/man/man1/$name" ] || fail "$name is installed uncompressed"
    gzip -dc "$stage/share/man/man1/$name.gz" | cmp -s - "$manual" || fail "$name.gz is not the manual"
done

# The example script, run without its argument, says how to run it.
status=0
sh "$stage/share/doc/korvalis/examples/demo.sh" >"$scratch/demo.out" 2>"$scratch/demo.err" || status=$?
[ "$status" -eq 2 ] || fail "demo.sh without an argument ended with $status"
grep -q '^usage: .*demo\.sh KORVALIS' "$scratch/demo.err" || fail "demo.sh without an argument: $(cat "$scratch/demo.err")"
[ ! -s "$scratch/demo.out" ] || fail "demo.sh without an argument wrote to standard output"
sh "$stage/share/doc/korvalis/examples/demo.sh" "$stage/bin/korvalis" | grep -q '^Walnusskerne;250 g;4,95$' ||
    fail "demo.sh did not show the example's results"

(cd "$build" && cpack -G DEB -B "$scratch/pkg" >/dev/null) || fail "cpack"
deb=$(ls "$scratch"/pkg/korvalis_*.deb) || fail "no package"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "no computed libc6 dependency"
dpkg-deb -f "$deb" Description | grep -q 'korvalis-zeilen' || fail "the description does not name korvalis-zeilen"
dpkg-deb -c "$deb" | grep -q ' ./usr/share/doc/korvalis/copyright$' || fail "no copyright file in the package"
if command -v lintian >/dev/null 2>&1; then
    lintian "$deb" >"$scratch/lintian" 2>&1 || true
    ! grep '^E: ' "$scratch/lintian" >&2 || fail "lintian reports errors"
fi
dpkg-deb -x "$deb" "$scratch/root"
mkdir "$scratch/run"
cp "$scratch/root/usr/share/doc/korvalis/examples/preisliste.htm" "$scratch/root/usr/share/doc/korvalis/examples/KORVALIS.INP" "$scratch/run/"
(cd "$scratch/run" && "$scratch/root/usr/bin/korvalis" preisliste.htm >/dev/null) || fail "unpacked tool failed"
printf 'Walnusskerne;250 g;4,95\r\n' > "$scratch/want"
tail -n 1 "$scratch/run/preisliste.csv" | cmp -s - "$scratch/want" || fail "unpacked tool wrote a wrong result"
[ "$(wc -l < "$scratch/run/preisliste.csv")" -eq 5 ] || fail "unpacked tool wrote a wrong number of rows"

# The unpacked korvalis-zeilen and korvalis together read the example page of today's layout.
[ -f "$scratch/root/usr/share/man/man1/korvalis-zeilen.1.gz" ] || fail "the package lacks korvalis-zeilen.1.gz"
version=$("$scratch/root/usr/bin/korvalis-zeilen" --version) || fail "unpacked korvalis-zeilen --version failed"
grep -q "^project(korvalis VERSION ${version#korvalis-zeilen } " "$source/CMakeLists.txt" || fail "korvalis-zeilen --version: $version"
(cd "$scratch/run" && cp "$scratch/root/usr/share/doc/korvalis/examples/heute.html" . &&
    "$scratch/root/usr/bin/korvalis-zeilen" heute.html > heute.htm &&
    "$scratch/root/usr/bin/korvalis" -all heute.htm >/dev/null) || fail "unpacked pipeline failed"
printf 'Artikel;Einheit;Preis\r\n\303\204pfel Boskoop;1 kg;2,40 \342\202\254\r\nBirnen Williams;1 kg;3,10 \342\202\254\r\nS\303\274\303\237most;1 l;1,80 \342\202\254\r\nWalnusskerne aus der Pfalz;250 g;4,95 \342\202\254\r\n' > "$scratch/want"
cmp -s "$scratch/run/heute.csv" "$scratch/want" || fail "unpacked pipeline wrote wrong rows: $(od -c "$scratch/run/heute.csv" | head -20)"
echo "install and package: ok"
