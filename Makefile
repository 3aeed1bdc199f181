# Entry points for a fresh machine: each target installs what is missing first.
JOBS ?= $(shell nproc)
GEN := -G Ninja
RELEASE := build/release
ASAN := build/asan
TSAN := build/tsan
EXAMPLE := $(RELEASE)/example/example-transmission.wav

.PHONY: deps build test test-release test-asan test-tsan bench run demo clean

deps:
	@tools/install-deps

build: deps
	cmake -S . -B $(RELEASE) $(GEN) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE) -j $(JOBS)

test-release: build
	ctest --test-dir $(RELEASE) --output-on-failure -j $(JOBS)

# AddressSanitizer and UndefinedBehaviorSanitizer over every test that runs without real services.
test-asan: deps
	cmake -S . -B $(ASAN) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWEFAX_SANITIZE=address,undefined -DWEFAX_BUILD_BENCH=OFF
	cmake --build $(ASAN) -j $(JOBS)
	ctest --test-dir $(ASAN) --output-on-failure -j $(JOBS)

# ThreadSanitizer over the threaded tests only.
test-tsan: deps
	cmake -S . -B $(TSAN) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWEFAX_SANITIZE=thread -DWEFAX_BUILD_BENCH=OFF -DWEFAX_BUILD_GUI=OFF
	cmake --build $(TSAN) -j $(JOBS)
	ctest --test-dir $(TSAN) --output-on-failure -j $(JOBS) -L threaded

test: test-release test-asan test-tsan

bench: build
	@for b in $(RELEASE)/bench/*/bench_*; do [ -x "$$b" ] && "$$b"; done

run: build
	$(RELEASE)/apps/wefax/src/main/velmaris-wefax $(FILE)

# Decodes the example transmission that the build synthesises, for a first look without a radio.
demo: build
	$(RELEASE)/apps/wefax/src/main/velmaris-wefax $(EXAMPLE)

clean:
	rm -rf build
