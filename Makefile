# The README's commands. `make test` builds and runs the whole suite in its
# legs: a normal build with g++, an AddressSanitizer + UndefinedBehaviorSanitizer
# build with clang++ (so that both compilers see every file with -Werror), a
# ThreadSanitizer build, a valgrind pass, fuzzing, and the Windows and ARM64
# cross builds under their emulators. Every configure here turns
# KEO_WERROR on; a package build leaves it off.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
GENERATOR ?= $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")
BUILD_DIR ?= build
# The suites' builds keep line tables only: all that the sanitizers' and
# valgrind's reports read, at a third less compile time than full -g.
LINE_TABLES := "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1

RELEASE := $(BUILD_DIR)/release
SANITIZE := $(BUILD_DIR)/sanitize
TSAN := $(BUILD_DIR)/tsan
FUZZ := $(BUILD_DIR)/fuzz
BENCH := $(BUILD_DIR)/bench
KEOUTIL := $(RELEASE)/source/tools/keoutil/keoutil
WINDOWS := $(BUILD_DIR)/windows
AARCH64 := $(BUILD_DIR)/aarch64

.PHONY: all deps build test test-release test-sanitize test-tsan test-valgrind test-fuzz fuzz-build test-windows test-aarch64 run bench bench-compare fuzz clean

all: build

deps:
	@scripts/install-deps

build: deps
	@CC=gcc CXX=g++ cmake -S . -DKEO_WERROR=ON $(LINE_TABLES) -B $(RELEASE) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(RELEASE) -j $(JOBS)

test-release: build
	ctest --test-dir $(RELEASE) --output-on-failure -j $(JOBS) --timeout 300

test-sanitize: deps
	@CC=clang CXX=clang++ cmake -S . -DKEO_WERROR=ON $(LINE_TABLES) -B $(SANITIZE) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Debug -DKEO_SANITIZE=ON -DKEO_BUILD_TOOLS=ON >/dev/null
	@cmake --build $(SANITIZE) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(SANITIZE) --output-on-failure -j $(JOBS) --timeout 600

test-tsan: deps
	@CC=clang CXX=clang++ cmake -S . -DKEO_WERROR=ON $(LINE_TABLES) -B $(TSAN) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEO_SANITIZE_THREAD=ON -DKEO_BUILD_TOOLS=OFF >/dev/null
	@cmake --build $(TSAN) -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir $(TSAN) --output-on-failure -j $(JOBS) --timeout 600

# The heaviest thread and volume cases are left to the sanitizer legs.
VALGRIND_FILTER ?= -*EveryLineOfEightThreads*:*Threads.*
test-valgrind: build
	KEO_TEST_DATA=$(CURDIR)/tests/data valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite \
	  $(RELEASE)/tests/keo_tests --gtest_brief=1 --gtest_filter='$(VALGRIND_FILTER)'

# Fuzzing: every target for FUZZ_SECONDS each (make fuzz), or for
# FUZZ_CI_SECONDS each in the test run; both stop at the first finding.
FUZZ_SECONDS ?= 60
FUZZ_CI_SECONDS ?= 15
fuzz-build: deps
	@CC=clang CXX=clang++ cmake -S . -DKEO_WERROR=ON $(LINE_TABLES) -B $(FUZZ) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEO_BUILD_FUZZ=ON -DKEO_BUILD_TESTS=OFF -DKEO_BUILD_TOOLS=OFF >/dev/null
	@cmake --build $(FUZZ) -j $(JOBS)

fuzz: fuzz-build
	@scripts/run-fuzzers $(FUZZ) $(FUZZ_SECONDS)

test-fuzz: fuzz-build
	@scripts/run-fuzzers $(FUZZ) $(FUZZ_CI_SECONDS) $(JOBS)

test: test-release test-sanitize test-tsan test-valgrind test-fuzz test-windows test-aarch64

# The Windows leg: cross-built with mingw-w64, the suites run under Wine.
test-windows:
	@scripts/install-deps --windows
	@cmake -S . -DKEO_WERROR=ON $(LINE_TABLES) -B $(WINDOWS) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchains/x86_64-w64-mingw32.cmake >/dev/null
	@cmake --build $(WINDOWS) -j $(JOBS)
	JOBS=$(JOBS) scripts/run-windows-tests $(WINDOWS)

# The ARM64 leg: cross-built with Debian's aarch64 compiler and arm64
# libraries, the suites run under qemu's user-mode emulator.
test-aarch64:
	@scripts/install-deps --aarch64
	@cmake -S . -DKEO_WERROR=ON $(LINE_TABLES) -B $(AARCH64) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchains/aarch64-linux-gnu.cmake >/dev/null
	@cmake --build $(AARCH64) -j $(JOBS)
	ctest --test-dir $(AARCH64) --output-on-failure -j $(JOBS) --timeout 600

# `make run` makes the demo card, scans it, offloads it to two fresh folders
# and verifies one copy; `make run ARGS="scan /some/folder"` runs keoutil with
# any arguments instead.
DEMO_CARD := $(abspath $(BUILD_DIR))/DEMO_CARD
OFFLOAD_A := $(abspath $(BUILD_DIR))/OFFLOAD_A
OFFLOAD_B := $(abspath $(BUILD_DIR))/OFFLOAD_B
ARGS ?=
run: build
	@scripts/make-demo-card $(DEMO_CARD)
ifeq ($(strip $(ARGS)),)
	$(KEOUTIL) scan --recursive $(DEMO_CARD)
	@rm -rf $(OFFLOAD_A) $(OFFLOAD_B) && mkdir -p $(OFFLOAD_A) $(OFFLOAD_B)
	$(KEOUTIL) offload $(DEMO_CARD) $(OFFLOAD_A) $(OFFLOAD_B)
	$(KEOUTIL) mhl verify $(OFFLOAD_A)/DEMO_CARD
else
	$(KEOUTIL) $(ARGS)
endif

bench: deps
	@cmake -S . -DKEO_WERROR=ON -B $(BENCH) -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Release -DKEO_BUILD_BENCH=ON -DKEO_BUILD_TESTS=OFF >/dev/null
	@cmake --build $(BENCH) -j $(JOBS)
	@for b in $(BENCH)/bench/keo_bench_*; do [ -x "$$b" ] && "$$b" || exit 1; done
	@if [ -d $(BENCH)/python/keoutil ]; then \
	  PYTHONPATH=$(BENCH)/python /usr/bin/python3 bench/python/module-bench.py $(BENCH)/source/tools/keoutil/keoutil && \
	  PYTHONPATH=$(BENCH)/python /usr/bin/python3 bench/python/dask_scan_bench.py; fi

# `make bench-compare BASE=rev [HEAD=rev]`: each revision's benchmarks, run in turn on one core.
HEAD ?= HEAD
ROUNDS ?= 5
bench-compare: deps
	@test -n "$(BASE)" || { echo "make bench-compare BASE=rev [HEAD=rev] [ROUNDS=n]" >&2; exit 2; }
	@scripts/bench-compare $(BASE) $(HEAD) --rounds $(ROUNDS)

clean:
	rm -rf $(BUILD_DIR)
