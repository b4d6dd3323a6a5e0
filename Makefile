# Thin wrapper over scripts/install-deps, CMake presets and CTest.
PRESET ?= dev
BUILD_DIR := build/$(PRESET)
FEED ?= data/feed.xml
JOBS ?= $(shell nproc)

.PHONY: all deps build run test test-fuzz release bench fuzz fuzz-run clean

all: build

deps:
	@scripts/install-deps

$(BUILD_DIR)/build.ninja: | deps
	@cmake --preset $(PRESET) $(if $(CI),-DSTOWLET_WERROR=ON) >/dev/null

build: deps $(BUILD_DIR)/build.ninja
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Builds an optimised binary and runs the service with the tokens of .env (made on first run).
run:
	@$(MAKE) --no-print-directory build PRESET=release
	@scripts/run-service build/release/src/main/stowlet $(FEED)

test: build test-fuzz
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 300

# Replays every fuzz target's seeds and recorded crash inputs once (a regression test, not
# fuzzing), built with clang as `make fuzz` builds them.
test-fuzz:
	@$(MAKE) --no-print-directory build PRESET=fuzz
	@scripts/fuzz-regress build/fuzz

bench:
	@STOWLET_DEV_EXTRAS=1 scripts/install-deps
	@$(MAKE) --no-print-directory build PRESET=bench

fuzz:
	@STOWLET_DEV_EXTRAS=1 scripts/install-deps
	@$(MAKE) --no-print-directory build PRESET=fuzz

# Fuzzes every target at once for SECONDS each (one process per target) and reports findings.
SECONDS ?= 600
fuzz-run: fuzz
	@scripts/fuzz-run $(SECONDS) build/fuzz

clean:
	rm -rf build
