# The two commands of the README: `make run` and `make test`.
# Each installs what is missing, configures, builds and then plays or tests.

.PHONY: all deps run test bench build-debug build-release clean

all: build-release

deps:
	@scripts/install-deps

build-debug: deps
	cmake --preset debug
	cmake --build --preset debug

build-release: deps
	cmake --preset release
	cmake --build --preset release

run: build-release
	build/release/ostinova3

test: build-debug
	ctest --preset debug

bench: build-release
	@scripts/install-deps --bench
	bench/run-all build/release

clean:
	rm -rf build
