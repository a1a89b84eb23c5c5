# SPDX-License-Identifier: GPL-3.0-or-later
# The two commands of the README: `make run` and `make test`.
# Each installs what is missing, configures, builds and then plays or tests.

.PHONY: all deps run test bench build-debug build-tsan build-release web clean

all: build-release

deps:
	@scripts/install-deps

build-debug: deps
	cmake --preset debug
	cmake --build --preset debug

# ThreadSanitizer cannot share a build with AddressSanitizer: the threaded layers get their own.
build-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan

build-release: deps
	cmake --preset release
	cmake --build --preset release

run: build-release
	build/release/ostinova3

# The web edition as a static site in build/web, from the sounds the release build composes.
web:
	@scripts/install-deps --web
	cmake --preset release
	cmake --build --preset release --target ostinova_resources
	NODE_PATH=/usr/share/nodejs cmake --preset web
	NODE_PATH=/usr/share/nodejs cmake --build --preset web
	scripts/web-shell build/web

# The browser tests serve build/web, so the site is built before them.
test: build-debug build-tsan web
	ctest --preset debug
	ctest --preset tsan

bench: build-release web
	@scripts/install-deps --bench
	bench/run-all build/release

clean:
	rm -rf build
