# Front door: every target installs what is missing, configures and builds.
JOBS ?= $(shell nproc)
BUILD ?= build
MIPSEL_BUILD ?= build-mipsel
MIPSEL_SYSROOT = $(CURDIR)/$(MIPSEL_BUILD)/sysroot
MIPSEL_TOOLCHAIN = $(CURDIR)/cmake/mipsel-linux-gnu.cmake

.PHONY: deps configure build test bench demo clean
.PHONY: native-test mipsel-configure mipsel-build mipsel-test

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# MAKEFLAGS= : under `make test` each tree's build keeps its own -j rather than
# the two job slots of the make that runs both trees.
build: configure
	@MAKEFLAGS= cmake --build $(BUILD) -j $(JOBS)

# Both trees build and test side by side; one summary line each, both must pass.
# Two job slots unless the caller's make -j already gives some.
test:
	@rm -f $(BUILD)/ctest.log $(MIPSEL_BUILD)/ctest.log
	@$(MAKE) --no-print-directory -k $(if $(findstring jobserver,$(MAKEFLAGS)),,-j2) \
	  --output-sync=target native-test mipsel-test; rc=$$?; \
	  scripts/test-summary.sh native=$(BUILD) mipsel=$(MIPSEL_BUILD); exit $$rc

native-test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) >ctest.log 2>&1; rc=$$?; cat ctest.log; exit $$rc

# The gateway tree: cross-compiled, its tests run under qemu-mipsel.
mipsel-configure: deps
	@scripts/mipsel-sysroot.sh $(MIPSEL_SYSROOT) $(MIPSEL_TOOLCHAIN)
	@cmake -S . -B $(MIPSEL_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=$(MIPSEL_TOOLCHAIN) -DVORLAN_MIPSEL_SYSROOT=$(MIPSEL_SYSROOT) \
	  -DVORLAN_BUILD_TOOLS=OFF >/dev/null

mipsel-build: mipsel-configure
	@MAKEFLAGS= cmake --build $(MIPSEL_BUILD) -j $(JOBS)

mipsel-test: mipsel-build
	@cd $(MIPSEL_BUILD) && ctest --output-on-failure -j $(JOBS) >ctest.log 2>&1; rc=$$?; cat ctest.log; exit $$rc

# Times, instruction counts and heap of the driver against their budgets (and
# the stripped gateway plug-in, if that tree is built); the table goes into
# BENCHMARKS.md.
bench: build
	@scripts/bench-budgets.sh --times --write BENCHMARKS.md --mipsel-tree $(MIPSEL_BUILD) $(BUILD)

clean:
	rm -rf build build-*
