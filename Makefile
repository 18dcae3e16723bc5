# Halvon Desktop: `make run` and `make test` are all a fresh machine needs.
SHELL := /bin/bash
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build native ui engine run test test-native test-ui test-engine bench clean

all: build

# System packages (apt) and JavaScript packages (npm, from the lock files).
deps:
	@bash scripts/install-deps.sh
	@bash scripts/npm-install.sh

ui: deps
	@if [ -f ui/package.json ]; then cd ui && npm run build; fi

engine: deps
	@if [ -f engine/package.json ]; then cd engine && npm run build; fi

native: ui engine
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)
	@if [ -f engine/dist/halvon-engine.js ]; then install -D -m 0644 engine/dist/halvon-engine.js $(BUILD_DIR)/sidecar/halvon-engine.js; fi

build: native

run: build
	@bash scripts/run.sh $(BUILD_DIR)

test: build
	@bash scripts/test.sh $(BUILD_DIR)

bench: build
	@bash scripts/bench.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) ui/dist engine/dist
