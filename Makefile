# Entry points: `make test` builds everything and runs the test suite;
# `make demo` runs the validator on the bundled sample.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
CMAKE_FLAGS ?=
# ccache (when installed) keys on paths relative to the checkout, so every
# clone and build folder of the same sources shares its entries.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: all deps test-deps build test asan fuzz bench demo clean

all: build

deps:
	@scripts/install-deps.sh build

test-deps:
	@scripts/install-deps.sh test

# The programs and libraries only: no test or benchmark package needed.
build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLR_WERROR=ON -DVLR_TESTS=OFF -DVLR_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# Everything, tests and benchmarks included, then the test suite.
test: test-deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLR_WERROR=ON -DVLR_TESTS=ON -DVLR_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: test-deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" "-DCMAKE_C_FLAGS_DEBUG=-g -O1" \
	  -DVLR_WERROR=ON -DVLR_SANITIZE=ON -DVLR_TESTS=ON -DVLR_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

# libFuzzer targets (needs clang); run one with e.g.
#   build-fuzz/fuzz/fuzz_file_stream fuzz/corpus/file_stream -max_total_time=600
fuzz: test-deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLR_FUZZ=ON -DVLR_SANITIZE=ON -DVLR_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

bench: test-deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLR_WERROR=ON -DVLR_TESTS=ON -DVLR_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

demo: build
	$(BUILD)/quillon/quillon --input samples/demo.mp4 --output-folder $(BUILD)/demo-out

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
