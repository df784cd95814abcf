# Kelvoran: `make test` and `make run` do all set-up on a fresh Debian 12 machine.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build test run bench format sanitize clean ui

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
	  CMAKE_FLAGS="-DKV_SANITIZE=ON -DKV_BENCH=OFF -DCMAKE_CXX_FLAGS_DEBUG=-g1"

run: build
	@if [ -x $(BUILD)/kelvoran ]; then $(BUILD)/kelvoran; else $(BUILD)/tools/kv-request/kv-request; fi

bench: build
	@for b in $(BUILD)/bench/*/kv_bench_*; do [ -x "$$b" ] && "$$b"; done

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	@rm -rf build build-asan
