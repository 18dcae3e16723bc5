# Halvon Desktop: `make run` and `make test` are all a fresh machine needs.
SHELL := /bin/bash
BUILD_DIR ?= build
ASAN_BUILD_DIR ?= build-asan
# `make package` builds its own tree; VERSION is the version the package reports. FLAVOR is
# production (what users get: app home ~/.halvon, production page, no test switches) unless
# FLAVOR=development asks for the test environment that `make run` uses.
FLAVOR ?= production
PACKAGE_BUILD_DIR ?= build-package-$(FLAVOR)
VERSION ?= $(shell sed -n 's/^project.halvon VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Our own code builds without warnings; `make WERROR=OFF` lets a newer compiler's new warnings by.
WERROR ?= ON
# The sanitizer build: AddressSanitizer and UndefinedBehaviorSanitizer, unoptimised (-O0): it
# compiles in about two thirds of the time -O1 takes and its run took as long (the tests wait on
# programs more than they compute); every finding stops the program (no recovery), so a test
# fails on it. Its debug information is line tables only (-g1, also in place of the Debug type's
# -g): a report still names function, file and line, and the tree compiles in about two thirds
# of the time.
# GCC's maybe-uninitialized analysis misreads the instrumented code (std::regex in libstdc++),
# so that one warning is left to the normal build.
SANITIZE_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -O0 -g1 \
  -Wno-maybe-uninitialized

.PHONY: all deps build native native-app native-asan ui engine run test test-asan bench clean format check-format commands credential-shapes package install-local

all: build

# System packages (apt) and JavaScript packages (npm, from the lock files).
deps:
	@bash scripts/install-deps.sh
	@bash scripts/npm-install.sh

# The page and the engine are built again only when a file of theirs is newer than the build
# (type-checking and bundling take about a minute), and the page also when the HALVON_* build
# settings it reads (ui/build-settings.ts) differ from those it was built with.
UI_INPUTS := $(shell find ui \( -path ui/node_modules -o -path ui/dist -o -path ui/tests \) -prune -o -type f -print 2>/dev/null)
ENGINE_INPUTS := $(shell find engine \( -path engine/node_modules -o -path engine/dist -o -path engine/test \) -prune -o -type f -print 2>/dev/null)

# A digest of the page's build settings, rewritten only when they change, so that a build with
# HALVON_AUTH_FLAVOR=enterprise is followed by a personal one again when the variable is gone.
# The names come from ui/build-settings.ts itself; set-but-empty differs from unset there, and
# so here. Only a digest is kept: no value lands in a file of its own.
UI_SETTINGS_STAMP := .cache/ui-build-settings
.PHONY: FORCE
FORCE:
$(UI_SETTINGS_STAMP): FORCE
	@mkdir -p $(@D)
	@{ for v in $$(grep -o 'env\.HALVON_[A-Z0-9_]*' ui/build-settings.ts | cut -d. -f2 | LC_ALL=C sort -u); do \
	    if [ -n "$${!v+x}" ]; then printf '%s=%s\n' "$$v" "$${!v}"; fi; \
	  done; env | LC_ALL=C grep '^HALVON_FEATURE_' || true; } | LC_ALL=C sort | sha256sum > $@.new
	@if cmp -s $@.new $@; then rm -f $@.new; else mv -f $@.new $@; fi

ui/dist/index.html: $(UI_INPUTS) $(UI_SETTINGS_STAMP) | deps
	cd ui && npm run build
	@touch $@

engine/dist/halvon-engine.js: $(ENGINE_INPUTS) | deps
	cd engine && npm run build
	@touch $@

ui: ui/dist/index.html

engine: engine/dist/halvon-engine.js

# Configures the native tree and places the engine and the Python runtime beside the program.
define configure_native
	cmake -S . -B $(BUILD_DIR) -DHALVON_WERROR=$(WERROR) $(CMAKE_FLAGS)
endef
define place_runtime
	@# The engine and the parts it loads when first needed (engine/build.mjs writes them all anew).
	@if [ -f engine/dist/halvon-engine.js ]; then install -D -m 0644 -t $(BUILD_DIR)/sidecar engine/dist/halvon-engine*.js; fi
	@bash scripts/place-pyodide.sh $(BUILD_DIR)
endef

native: ui engine
	$(configure_native)
	cmake --build $(BUILD_DIR) -j $(JOBS)
	$(place_runtime)

# Only what `make run` starts: the program and its picker helper, no tests or benchmarks.
native-app: ui engine
	$(configure_native)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target halvon native-picker
	$(place_runtime)

# The same program and tests built with the sanitizers, in a build folder of their own. It reuses
# the front end and engine builds; benchmarks are left out.
define configure_asan
	cmake -S . -B $(ASAN_BUILD_DIR) -DCMAKE_BUILD_TYPE=Debug -DHALVON_WERROR=$(WERROR) -DHALVON_BENCHMARKS=OFF \
	  "-DCMAKE_C_FLAGS=$(SANITIZE_FLAGS)" "-DCMAKE_CXX_FLAGS=$(SANITIZE_FLAGS)" \
	  -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
	  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" $(CMAKE_FLAGS)
	@if [ -f engine/dist/halvon-engine.js ]; then install -D -m 0644 -t $(ASAN_BUILD_DIR)/sidecar engine/dist/halvon-engine*.js; fi
	@bash scripts/place-pyodide.sh $(ASAN_BUILD_DIR)
endef

native-asan: ui engine
	$(configure_asan)
	cmake --build $(ASAN_BUILD_DIR) -j $(JOBS)

build: native

run: native-app
	@bash scripts/run.sh $(BUILD_DIR)

# The sanitizer tree is only configured here: scripts/test.sh builds it beside its first steps,
# which spend much of their time waiting on the programs they test.
test: build
	$(configure_asan)
	@bash scripts/test.sh $(BUILD_DIR) $(ASAN_BUILD_DIR)

# The sanitizer run alone: GoogleTest units and the driver-based integration tests.
test-asan: native-asan
	@bash scripts/test-asan.sh $(ASAN_BUILD_DIR)

# A disk image of a release build (dist/Halvon-$(VERSION).dmg and its .sha256), which the
# development cloud offers as an update. The page is built for the flavor by the script itself.
package: deps engine
	FLAVOR=$(FLAVOR) JOBS=$(JOBS) bash scripts/package.sh $(PACKAGE_BUILD_DIR) $(VERSION) dist -DHALVON_WERROR=$(WERROR) $(CMAKE_FLAGS)

# Installs that image as ~/Applications/Halvon.app.
install-local: package
	bash scripts/install-local.sh dist/Halvon-$(VERSION).dmg

bench: export HALVON_BENCH_DEPS := 1
bench: build
	@bash scripts/bench.sh $(BUILD_DIR)

# Formats every C/C++ file (clang-format) and every TypeScript file of ui/ and engine/ (Prettier).
format: deps
	@bash scripts/check-format.sh --fix

check-format: deps
	@bash scripts/check-format.sh

# Writes the wire's declarations from schema/ into the native sources, the page and the engine
# (scripts/gen-wire.mjs), and the engine events and shared records into the engine and the page
# (scripts/gen-events.mjs). It needs no native build; the shell built-ins come from one when there is.
commands: deps
	@node scripts/gen-wire.mjs $(BUILD_DIR)
	@node scripts/gen-events.mjs

# Copies the credential shapes that logs hide from scripts/shared/ into the front end and the engine.
credential-shapes: deps
	@node scripts/gen-credential-shapes.mjs

clean:
	rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR) ui/dist engine/dist
