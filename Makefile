# Entry points: `make test` (everything CI runs) and `make run` (the player
# against the local content-management service).
PRESET ?= dev
JOBS ?= $(shell nproc)
BUILD_DIR := build/$(PRESET)

.PHONY: all bootstrap configure build test test-native test-web test-asan run bench fuzz clean

all: build

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	@scripts/test $(PRESET)

test-asan:
	@$(MAKE) --no-print-directory test PRESET=asan

run:
	@scripts/run $(PRESET)

bench:
	@$(MAKE) --no-print-directory build PRESET=release
	@scripts/bench

clean:
	rm -rf build web/dist
