# Thin wrapper around CMake. `make run` starts the program, `make test` runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1

.PHONY: all deps configure build run test bench install clean
.PHONY: fuzz test-asan test-tsan lint bench-compare test-windows test-fresh-root
.PHONY: package-windows
.PHONY: package uninstall

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake --preset release -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

# Progress and warnings only: no make directory chatter.
build: configure
	@cmake --build $(BUILD) -j$(JOBS) -- --no-print-directory

# Only the programs it starts (lidward brings lidward-page), not the tests and benchmarks.
run: configure
	@cmake --build $(BUILD) -j$(JOBS) --target lidward -- --no-print-directory
	$(BUILD)/bin/lidward

# Every stage runs (native ctest, sanitizers, fuzz, Windows under Wine), then one summary.
test: build
	@JOBS=$(JOBS) scripts/test-all $(BUILD)

# A minimal Debian root (DEBIAN=12 or 13, default this machine's release), LANG unset:
# build, first start, test.
DEBIAN ?=
test-fresh-root:
	@scripts/test-fresh-root $(DEBIAN)

# The Windows build (MinGW-w64) and its unit tests under Wine, in $(BUILD)-win.
test-windows: deps
	@JOBS=$(JOBS) scripts/test-windows $(BUILD)-win

# The Windows zip (both programs, send_email.py, README.txt), built in $(BUILD)-win.
package-windows: deps
	@cmake --preset mingw -S . -B $(BUILD)-win $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)-win -j$(JOBS) --target package-windows -- --no-print-directory

# Each fuzz target for FUZZ_SECONDS (FUZZ_JOBS at a time), e.g. `make fuzz FUZZ_SECONDS=600`.
fuzz: deps
	@FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(FUZZ_JOBS) JOBS=$(JOBS) scripts/fuzz $(BUILD)-fuzz

test-asan: deps
	@JOBS=$(JOBS) scripts/sanitize-test asan $(BUILD)-asan

test-tsan: deps
	@JOBS=$(JOBS) scripts/sanitize-test tsan $(BUILD)-tsan

lint: deps
	@JOBS=$(JOBS) scripts/lint $(BUILD)-tidy

# BENCH_BASELINE=DIR: another build's figures beside ours, with the ratios (its program must be
# built there; README.md, Figures, names the one its table was measured against).
bench-compare: build
	@bench/compare $(BUILD) $(BENCH_BASELINE)

bench: build
	@scripts/run-bench $(BUILD)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Removes what `make install` put in place, as $(BUILD)/install_manifest.txt lists it.
uninstall:
	@cmake -DMANIFEST=$(abspath $(BUILD))/install_manifest.txt -P cmake/uninstall.cmake

# The Debian package of the Linux program, lidward_<version>_<arch>.deb in $(BUILD).
package: build
	@scripts/package-deb $(BUILD)

clean:
	rm -rf $(BUILD)
