# Thin wrapper over scripts/install-deps, CMake presets and CTest.
PRESET ?= dev
BUILD_DIR := build/$(PRESET)
FEED ?= data/feed.xml
JOBS ?= $(shell nproc)

.PHONY: all deps build run test test-fuzz package deb test-package release bench score fuzz fuzz-run clean

all: build

deps:
	@scripts/install-deps

$(BUILD_DIR)/build.ninja: | deps
	@cmake --preset $(PRESET) $(if $(CI),-DSTOWLET_WERROR=ON) >/dev/null

# BUILD_TARGET=name builds one target (and what it needs); by default everything is built.
BUILD_TARGET =
build: deps $(BUILD_DIR)/build.ninja
	@cmake --build $(BUILD_DIR) -j $(JOBS) $(if $(BUILD_TARGET),--target $(BUILD_TARGET))

# Builds the optimised service binary alone (no test programs) and runs it with the tokens of
# .env (made on first run).
run:
	@$(MAKE) --no-print-directory build PRESET=release BUILD_TARGET=stowlet
	@scripts/run-service build/release/src/main/stowlet $(FEED)

# The browser tests' tools come first: the build looks for Node.js when it is configured.
test:
	@STOWLET_TEST_TOOLS=1 scripts/install-deps
	@$(MAKE) --no-print-directory build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 300
	@$(MAKE) --no-print-directory test-fuzz
	@$(MAKE) --no-print-directory test-package

# The Debian package from the release build: build/release/stowlet_<version>_<arch>.deb.
RELEASE_DIR := build/release
package: deps
	@cmake --preset release -DSTOWLET_PACKAGE_TESTS=ON $(if $(CI),-DSTOWLET_WERROR=ON) >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS) --target stowlet stowlet_docs
	@cd $(RELEASE_DIR) && cpack -G DEB >/dev/null
	@echo "Package: $$(ls $(RELEASE_DIR)/stowlet_*.deb)"

deb: package

# The package, the unit, the man page, the maintainer scripts, the proxies, the bash completion,
# scripts/run-service, the README's commands and the container recipe (skipped without podman and a
# local base image).
test-package: package
	@STOWLET_PACKAGE_TOOLS=1 scripts/install-deps
	@ctest --test-dir $(RELEASE_DIR) -L package --output-on-failure -j $(JOBS) --timeout 300

# Replays every fuzz target's seeds and recorded crash inputs once (a regression test, not
# fuzzing), built with clang as `make fuzz` builds them.
test-fuzz:
	@STOWLET_TEST_TOOLS=1 scripts/install-deps
	@$(MAKE) --no-print-directory build PRESET=fuzz
	@scripts/fuzz-regress build/fuzz

bench:
	@STOWLET_DEV_EXTRAS=1 scripts/install-deps
	@$(MAKE) --no-print-directory build PRESET=bench

# Scores the readable copies on the extraction corpus (docs/tuning-readable-copies.md):
# precision, recall, F and the caption figures. SCORE_OPTIONS=--misses lists each miss,
# SCORE_OPTIONS="--page FILE" shows one page's copy and its snippets.
CORPUS ?= ../shared/testdata/extraction
SCORE_OPTIONS ?=
score:
	@STOWLET_DEV_EXTRAS=1 scripts/install-deps
	@$(MAKE) --no-print-directory build PRESET=bench BUILD_TARGET=article_score
	@bench/article/score.sh build/bench $(CORPUS) $(SCORE_OPTIONS)

fuzz:
	@STOWLET_DEV_EXTRAS=1 scripts/install-deps
	@$(MAKE) --no-print-directory build PRESET=fuzz

# Fuzzes every target at once for SECONDS each (one process per target) and reports findings.
SECONDS ?= 600
fuzz-run: fuzz
	@scripts/fuzz-run $(SECONDS) build/fuzz

clean:
	rm -rf build
