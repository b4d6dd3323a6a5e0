# Thin wrapper over scripts/install-deps, CMake presets and CTest.
PRESET ?= dev
BUILD_DIR := build/$(PRESET)
FEED ?= data/feed.xml
JOBS ?= $(shell nproc)

.PHONY: all deps build run test release bench fuzz clean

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

test: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 300

bench:
	@STOWLET_DEV_EXTRAS=1 scripts/install-deps
	@$(MAKE) --no-print-directory build PRESET=bench

fuzz:
	@STOWLET_DEV_EXTRAS=1 scripts/install-deps
	@$(MAKE) --no-print-directory build PRESET=fuzz

clean:
	rm -rf build
