# Thin wrapper over CMake: `make run` and `make test` do all set-up on a fresh Debian 12 machine.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ARGS ?= --dir $(BUILD_DIR)/data
# Frames of the default content shown in the README and docs/, written by `make shots`,
# the frame of its inspector shot, and the pixel of that frame explained over its panel.
SHOTS ?= 198 716 1269
INSPECT_SHOT ?= 299
EXPLAIN_PIXEL ?= 100,40

.PHONY: all deps configure build run test install uninstall bench soak fuzz shots web serve web-test golden clean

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

# The programs (stripped: their debug information stays in BUILD_DIR), the default data, manual pages, a desktop entry, an icon, the AppStream
# metadata and the licence under PREFIX, staged below DESTDIR when it is given; uninstall
# removes what the last install from BUILD_DIR put.
PREFIX ?= /usr/local
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)" --strip

uninstall:
	@bash host/install/uninstall.sh $(BUILD_DIR)

bench: build
	@cmake --build $(BUILD_DIR) --target benchmarks -j $(JOBS)
	@bash bench/run.sh $(BUILD_DIR)

# One emulated hour with sound; frames, ticks and samples checked against emulated time.
soak: build
	@cmake --build $(BUILD_DIR) --target quimbel_soak -j $(JOBS)
	@$(BUILD_DIR)/bin/quimbel_soak --dir $(BUILD_DIR)/data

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
	  $(foreach f,$(SHOTS),--shot $(f):docs/frame-$(f).png) \
	  --inspect-shot $(INSPECT_SHOT):docs/inspector-$(INSPECT_SHOT).png
	@$(BUILD_DIR)/bin/quimbel --dir $(BUILD_DIR)/data --headless --frames $(INSPECT_SHOT) \
	  --inspect-shot $(INSPECT_SHOT):docs/explain-$(INSPECT_SHOT).png \
	  --explain $(INSPECT_SHOT):$(EXPLAIN_PIXEL) >/dev/null
	@$(BUILD_DIR)/bin/quimbel --dir $(BUILD_DIR)/data --headless --frames $(lastword $(SHOTS)) \
	  --inspect-view events --inspect-shot $(INSPECT_SHOT):docs/events-$(INSPECT_SHOT).png

# The browser build (emscripten) in its own tree; the page lands in $(BUILD_DIR)/web.
WEB_DIR ?= build-web
web: configure
	@cmake --build $(BUILD_DIR) --target quimbel-data -j $(JOBS)
	@bash scripts/install-web-deps.sh $(WEB_DIR)/node
	@bash host/web/make-page.sh . $(WEB_DIR) $(BUILD_DIR)/web $(BUILD_DIR)/data

serve: web
	@python3 host/web/serve.py $(BUILD_DIR)/web 8000

web-test: build web
	@bash scripts/install-web-deps.sh --checks $(WEB_DIR)/node
	@bash host/web/check/run.sh . $(BUILD_DIR) $(WEB_DIR)

# Rewrites the golden frames of the tests (tests/golden) from the current build and says
# which of them changed; look at the changed PNGs before committing them.
golden: build
	@QUIMBEL_UPDATE_GOLDEN=1 $(BUILD_DIR)/bin/quimbel_tests --gtest_filter='GoldenFrames.*' \
	  --gtest_brief=1

clean:
	rm -rf $(BUILD_DIR) $(WEB_DIR)
