# Wraps CMake: `make`, `make test`, `make demo`.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

PREFIX ?= /usr/local

.PHONY: all build test test-sanitize demo bench fuzz install package clean

all: build

# The tools, and their tests where GoogleTest is installed.
build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DKORVALIS_REQUIRE_TESTS=OFF >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The tests need GoogleTest: configuring stops with a message where it is missing.
test:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DKORVALIS_REQUIRE_TESTS=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) build-sanitize build-fuzz

demo: build
	sh examples/demo.sh $(BUILD)/korvalis
	sh examples/zeilen-demo.sh $(BUILD)/korvalis-zeilen $(BUILD)/korvalis

bench: build
	sh bench/run.sh
	sh bench/zeilen.sh

# Every test again with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DKORVALIS_SANITIZE=ON -DKORVALIS_REQUIRE_TESTS=ON >/dev/null
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# libFuzzer targets (clang, with AddressSanitizer and UndefinedBehaviorSanitizer), FUZZ_SECONDS each.
FUZZ_SECONDS ?= 60
fuzz:
	cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVALIS_FUZZ=ON >/dev/null
	cmake --build build-fuzz -j $(JOBS)
	sh tests/fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

# DESTDIR is honoured: make install PREFIX=/usr DESTDIR=/tmp/stage
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package in $(BUILD), made by CPack.
package: build
	cd $(BUILD) && cpack -G DEB
