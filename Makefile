# Kelvoran: `make test` and `make run` do all set-up on a fresh Debian 12 machine.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build test run bench format format-check sanitize clean ui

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
	@rm -rf build build-asan
