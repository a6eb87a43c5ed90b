#!/bin/sh
# Where GoogleTest is missing, configuring builds the tools without their tests, and configuring for
# `make test` stops with a message that names the package.
# usage: build_test.sh SOURCE_DIR
set -eu
source=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvalis-build.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake -S "$source" -B "$scratch/b" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$scratch/out" 2>&1 ||
    fail "configuring without GoogleTest failed: $(cat "$scratch/out")"
grep -q 'GoogleTest not found: building the tools without their tests' "$scratch/out" || fail "no note on the missing tests"
targets=$(cmake --build "$scratch/b" --target help)
echo "$targets" | grep -q '\.\.\. korvalis$' || fail "no korvalis target"
echo "$targets" | grep -q '\.\.\. korvalis-zeilen$' || fail "no korvalis-zeilen target"
! echo "$targets" | grep -q 'korvalis_tests' || fail "a test target without GoogleTest"

if cmake -S "$source" -B "$scratch/b" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DKORVALIS_REQUIRE_TESTS=ON >"$scratch/out" 2>&1; then
    fail "configuring for the tests without GoogleTest went through"
fi
grep -q 'apt-get install' "$scratch/out" && grep -q 'libgtest-dev' "$scratch/out" || fail "no clear message: $(cat "$scratch/out")"
echo "build without GoogleTest: ok"
