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

# The web edition as a static site in build/web, from the sounds the release build composes;
# `make web WEB_SOUNDS=build/debug/resources` takes another build's instead.
WEB_SOUNDS ?=
web:
	@scripts/install-deps --web
	@if [ -z "$(WEB_SOUNDS)" ]; then \
	  cmake --preset release && cmake --build --preset release --target ostinova_resources; fi
	NODE_PATH=/usr/share/nodejs cmake --preset web \
	  -DOSTINOVA_WEB_SOUNDS=$(abspath $(or $(WEB_SOUNDS),build/release/resources))
	NODE_PATH=/usr/share/nodejs cmake --build --preset web
	scripts/web-shell build/web

# The browser tests serve build/web, so the site is built before them, on the debug build's sounds
# (composed already) rather than composing them again in a release build.
test: build-debug build-tsan
	$(MAKE) web WEB_SOUNDS=build/debug/resources
	ctest --preset debug
	ctest --preset tsan

bench: build-release web
	@scripts/install-deps --bench
	bench/run-all build/release

clean:
	rm -rf build
