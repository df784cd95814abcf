# Kelvoran: `make test` and `make run` do all set-up on a fresh Debian 12 machine.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build test run bench format format-check sanitize fuzz clean ui

deps:
	@scripts/install-deps

BUILD_TYPE ?= Release

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer, in a second build directory.
# Unoptimised with light debug info: the record forms are template-heavy, and instrumented -O2
# builds of them take minutes and gigabytes per file.
SAN_JOBS ?= $(shell n=$$(nproc); [ $$n -gt 6 ] && n=6; echo $$n)
sanitize:
	@$(MAKE) --no-print-directory test BUILD=build-asan BUILD_TYPE=Debug JOBS=$(SAN_JOBS) \
	  CMAKE_FLAGS="$(CMAKE_FLAGS) -DKV_SANITIZE=ON -DKV_BENCH=OFF -DCMAKE_CXX_FLAGS_DEBUG=-g1"

# Every reader under libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer (fuzz/), built
# in its own directory and run FUZZ_SECONDS each, FUZZ_PARALLEL at a time. libFuzzer is clang's;
# libstdc++ 12's std::expected needs a clang that implements C++20 concepts in full, which
# Debian 12's clang 14 and 16 do not (their __cpp_concepts is 201907), so it is Debian 12's
# clang 19. Unoptimised: the instrumented record forms take minutes per file at -O1, and a short
# run gains more from an early start than from faster inputs.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 20
FUZZ_PARALLEL ?= $(shell n=$$(nproc); [ $$n -gt 8 ] && n=8; echo $$n)
FUZZ_CC ?= clang-19
FUZZ_CXX ?= clang++-19
fuzz: deps
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=$(FUZZ_CC) \
	  -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" -DKV_FUZZ=ON -DKV_BENCH=OFF \
	  $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target kv_fuzz
	@fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_PARALLEL)

# Only the program and what it links (the front-end bundle among it): no test or benchmark is
# built before the window opens.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target kelvoran
	@$(BUILD)/kelvoran

# Every benchmark program, kv_bench_<dir> of each benchmarks/<dir>/, one after another; one that fails
# fails the run.
bench: build
	@set -e; n=0; for b in $(BUILD)/benchmarks/*/kv_bench_*; do \
	  [ -x "$$b" ] || continue; n=$$((n + 1)); "$$b"; \
	done; [ $$n -gt 0 ] || { echo "bench: no benchmark built (is Google Benchmark installed?)" >&2; exit 1; }

# Formatting: the C++ files against .clang-format with Debian 12's clang-format (version 14; other
# versions lay out some constructs differently, so their verdict would not be CI's), and the
# front-end's files through its own check when ui/package.json has one.
CLANG_FORMAT ?= clang-format

format:
	@git ls-files -z '*.cpp' '*.h' | xargs -0 $(CLANG_FORMAT) -i

format-check: deps
	@v=$$($(CLANG_FORMAT) --version 2>/dev/null | sed -n 's/.*version \([0-9]*\).*/\1/p'); \
	  [ "$$v" = 14 ] || { echo "format-check: needs clang-format 14 (Debian 12), found '$${v:-none}'" >&2; exit 1; }
	@git ls-files -z '*.cpp' '*.h' | xargs -0 $(CLANG_FORMAT) --dry-run --Werror
	@if grep -qs '"format:check"' ui/package.json; then \
	  cmake -DUI_DIR=$(CURDIR)/ui -DNPM=npm -P src/shell/npm_ci.cmake && npm --prefix ui run --silent format:check; \
	fi

clean:
	@rm -rf build build-asan build-fuzz
