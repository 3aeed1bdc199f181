# Entry points for a fresh machine: each target installs what is missing first.
JOBS ?= $(shell nproc)
# Every tree treats warnings as errors, so a warning fails the test command.
GEN := -G Ninja -DWEFAX_WERROR=ON
RELEASE := build/release
ASAN := build/asan
TSAN := build/tsan
NATIVE := build/native
FUZZ := build/fuzz
FUZZ_SECONDS ?= 60
EXAMPLE := $(RELEASE)/example/example-transmission.wav
PROGRAM := $(RELEASE)/apps/wefax/src/main/velmaris-wefax
PREFIX ?= /usr/local
# Given on the command line, they reach the recipes' shells as environment variables, which keep a
# path with blanks or quotes whole: make run FILE="a b.wav", make install DESTDIR=/tmp/root.
export FILE DESTDIR

.PHONY: deps deps-run build program check-format test test-release test-asan test-tsan test-native test-fuzz bench bench-live bench-decode run demo install package clean

# What building and running need, and everything the tests, benchmarks and fuzzing need besides.
deps:
	@tools/install-deps test

deps-run:
	@tools/install-deps run

# The release tree with its tests and benchmarks.
build: deps
	cmake -S . -B $(RELEASE) $(GEN) -DCMAKE_BUILD_TYPE=Release -DWEFAX_BUILD_TESTS=ON -DWEFAX_BUILD_BENCH=ON
	cmake --build $(RELEASE) -j $(JOBS)

# The program, its installed files and the example recording alone, in the same tree.
program: deps-run
	cmake -S . -B $(RELEASE) $(GEN) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE) -j $(JOBS) --target velmaris-wefax wefax_icons example_transmission

test-release: build
	ctest --test-dir $(RELEASE) --output-on-failure -j $(JOBS)

# Sanitizer trees build only their test executables, lightly optimised with line tables.
SANFLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DWEFAX_BUILD_TESTS=ON -DWEFAX_BUILD_BENCH=OFF

# AddressSanitizer and UndefinedBehaviorSanitizer over every test that runs without real services.
test-asan: deps
	cmake -S . -B $(ASAN) $(GEN) $(SANFLAGS) -DWEFAX_SANITIZE=address,undefined
	cmake --build $(ASAN) -j $(JOBS) --target wefax_tests
	ctest --test-dir $(ASAN) --output-on-failure -j $(JOBS)

# ThreadSanitizer over the threaded tests only.
test-tsan: deps
	cmake -S . -B $(TSAN) $(GEN) $(SANFLAGS) -DWEFAX_SANITIZE=thread -DWEFAX_BUILD_GUI=OFF
	cmake --build $(TSAN) -j $(JOBS) --target wefax_tests
	ctest --test-dir $(TSAN) --output-on-failure -j $(JOBS) -L threaded

# The decoding core's tests once more, built for this machine's own CPU (fused multiply-add
# and wider vectors where it has them): their bit-for-bit results must not depend on it.
test-native: deps
	cmake -S . -B $(NATIVE) $(GEN) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="-march=native" -DWEFAX_BUILD_GUI=OFF -DWEFAX_BUILD_TESTS=ON -DWEFAX_BUILD_BENCH=OFF
	cmake --build $(NATIVE) -j $(JOBS) --target wefax_core_tests
	ctest --test-dir $(NATIVE) --output-on-failure -j $(JOBS) -L core

# libFuzzer targets for the WAV reader, the settings editor and the PNG reader, under
# AddressSanitizer and UndefinedBehaviorSanitizer, each run for FUZZ_SECONDS; a finding fails the run.
test-fuzz: deps
	cmake -S . -B $(FUZZ) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -gdwarf-4" \
	  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 -DWEFAX_FUZZ=ON \
	  -DWEFAX_SANITIZE=address,undefined -DWEFAX_BUILD_GUI=OFF -DWEFAX_BUILD_BENCH=OFF
	cmake --build $(FUZZ) -j $(JOBS) --target fuzz_targets
	fuzz/run $(FUZZ) $(FUZZ_SECONDS)

# Every C++ file as .clang-format lays it out; prints the places that differ.
check-format: deps
	git ls-files '*.cpp' '*.hpp' '*.h' | xargs clang-format --dry-run --Werror

test: check-format test-release test-asan test-tsan test-native test-fuzz

bench: build
	@for b in $(RELEASE)/bench/*/bench_*; do [ -x "$$b" ] && "$$b"; done

# What listening costs the real program (CPU, frames, memory) under Xvfb on a private sound server.
# At 1280x720, then the settings' zoom at 2 and a window filling a 3840x2160 screen.
bench-live: build
	bench/live/live_bench.sh $(RELEASE)
	UI_SCALE=2 INTERVALS="noise receiving viewer long" bench/live/live_bench.sh $(RELEASE)
	WINDOW=fill INTERVALS="noise receiving viewer long" FRAMES=0 bench/live/live_bench.sh $(RELEASE)

# Charts per minute of --decode on 20 recordings against the machine's cores.
bench-decode: build
	bench/decode/decode_bench.sh $(RELEASE)

run: program
	$(PROGRAM) $${FILE:+"$$FILE"}

# Decodes the example transmission that the build synthesises, for a first look without a radio.
demo: program
	$(PROGRAM) $(EXAMPLE)

# The program, desktop entry, icons, AppStream metainfo, manual page and manual under PREFIX.
install: program
	cmake --install $(RELEASE) --prefix "$(PREFIX)"

# A Debian package (build/release/velmaris-wefax_<version>_<arch>.deb) whose dependencies come
# from the shared libraries the program links.
package: deps program
	cd $(RELEASE) && cpack -G DEB

clean:
	rm -rf build
