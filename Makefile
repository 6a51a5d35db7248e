# Thin wrapper over CMake: `make run` and `make test` do all set-up on a fresh Debian 12 machine.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ARGS ?= --dir $(BUILD_DIR)/data
# Frames of the default content shown in the README, written by `make shots`.
SHOTS ?= 200 800 1400

.PHONY: all deps configure build run test bench fuzz shots clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@if [ ! -f $(BUILD_DIR)/CMakeCache.txt ]; then \
	  cmake -S . -B $(BUILD_DIR) $(if $(GENERATOR),-G Ninja) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_ARGS); \
	fi

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@$(BUILD_DIR)/bin/quimbel $(ARGS)

test: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

bench: build
	@cmake --build $(BUILD_DIR) --target benchmarks -j $(JOBS)
	@bash bench/run.sh $(BUILD_DIR)

# libFuzzer targets, built with clang in their own tree; FUZZ_SECONDS per target (CI: a fixed count of runs).
FUZZ_SECONDS ?= 60
fuzz: deps
	@if [ ! -f build-fuzz/CMakeCache.txt ]; then \
	  cmake -S . -B build-fuzz $(if $(GENERATOR),-G Ninja) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	    -DQUIMBEL_FUZZ=ON -DQUIMBEL_TESTS=OFF -DQUIMBEL_BENCH=OFF; \
	fi
	@cmake --build build-fuzz --target fuzzers -j $(JOBS)
	@bash fuzz/run.sh build-fuzz $(FUZZ_SECONDS) $(FUZZ_RUNS)

shots: build
	@$(BUILD_DIR)/bin/quimbel --dir $(BUILD_DIR)/data --headless --frames $(lastword $(SHOTS)) \
	  $(foreach f,$(SHOTS),--shot $(f):docs/frame-$(f).png)

clean:
	rm -rf $(BUILD_DIR)
