# Front door: every target installs what is missing, configures and builds.
# The trees are the configure presets of CMakePresets.json; BUILD and the
# other *_BUILD variables move a tree elsewhere.
JOBS ?= $(shell nproc)
# A tree's tests mostly wait on lines, children and browsers (a tenth to a
# quarter of a core each, BENCHMARKS.md), so ctest runs two more than the cores.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) + 2 )))
BUILD ?= build
MIPSEL_BUILD ?= build-mipsel
MIPSEL_SYSROOT = $(CURDIR)/$(MIPSEL_BUILD)/sysroot
MIPSEL_TOOLCHAIN = $(CURDIR)/cmake/mipsel-linux-gnu.cmake
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 300
PREFIX ?= /usr/local
DIST ?= dist

.PHONY: all deps demo-deps configure build tools install package test bench soak demo clean
.PHONY: native-test mipsel-configure mipsel-build mipsel-test
.PHONY: asan-configure asan-build asan-test tsan-configure tsan-build tsan-test
.PHONY: fuzz-configure fuzz-build fuzz-test fuzz

# Plain `make`: the native tree, tests included.
all: build

deps:
	@scripts/install-deps.sh all

demo-deps:
	@scripts/install-deps.sh demo

configure: deps
	@scripts/timed.sh --first $(BUILD)/build.seconds cmake --preset native -B $(BUILD) >/dev/null

# MAKEFLAGS= : under `make test` each tree's build keeps its own -j rather than
# the job slots of the make that runs the trees side by side.
build: configure
	@MAKEFLAGS= scripts/timed.sh $(BUILD)/build.seconds cmake --build $(BUILD) -j $(JOBS)

# The plug-in and the tools alone. A tree that is not there yet is made
# without tests (and so without their packages); one that is keeps its settings.
tools: demo-deps
	@test -f $(BUILD)/CMakeCache.txt || \
	  cmake --preset native -B $(BUILD) -DVORLAN_BUILD_TESTS=OFF >/dev/null
	@MAKEFLAGS= cmake --build $(BUILD) -j $(JOBS) --target vorlan vorlan-host vorlan-sim

# The plug-in, the tools and the docs into PREFIX (DESTDIR is honoured).
install: tools
	@cmake --install $(BUILD) --prefix $(PREFIX)

# The gateway tarball from the target tree and the bench tools' Debian package
# from the native tree, into DIST.
package: build mipsel-build
	@rm -rf $(DIST) && mkdir -p $(DIST)
	@cd $(MIPSEL_BUILD) && cpack -G TGZ -B $(CURDIR)/$(DIST) >$(CURDIR)/$(DIST)/cpack-mipsel.log
	@cd $(BUILD) && cpack -G DEB -B $(CURDIR)/$(DIST) >$(CURDIR)/$(DIST)/cpack-native.log
	@rm -rf $(DIST)/_CPack_Packages $(DIST)/cpack-*.log
	@for p in $(DIST)/*.tar.gz; do echo "$$p"; tar -tvzf "$$p"; done
	@for p in $(DIST)/*.deb; do echo "$$p"; dpkg-deb -c "$$p"; done

# The trees build and test side by side in three lanes, one summary line each,
# all must pass. A tree's tests mostly wait on lines and children, so a lane's
# tests leave the cores to the other lanes' compilers. The lanes take about as
# long as one another: native alone; asan alone; tsan, then mipsel, then fuzz
# (the two small trees where the lane has the time to spare: one that waited
# in the native lane held its tests back by its whole build).
# The packages are seen to once, first.
TREE_LANES = lane-native lane-asan lane-tsan
.PHONY: $(TREE_LANES)
test: deps
	@for d in $(BUILD) $(MIPSEL_BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD); do \
	  rm -f $$d/ctest.log $$d/ctest.seconds $$d/build.seconds; done
	@$(MAKE) --no-print-directory -k $(if $(findstring jobserver,$(MAKEFLAGS)),,-j3) \
	  --output-sync=target $(TREE_LANES); rc=$$?; \
	  scripts/test-summary.sh native=$(BUILD) mipsel=$(MIPSEL_BUILD) asan=$(ASAN_BUILD) \
	    tsan=$(TSAN_BUILD) fuzz=$(FUZZ_BUILD); exit $$rc

lane-native:
	@$(MAKE) --no-print-directory native-test
lane-asan:
	@$(MAKE) --no-print-directory asan-test
lane-tsan:
	@$(MAKE) --no-print-directory -k tsan-test mipsel-test fuzz-test

native-test: build
	@cd $(BUILD) && $(CURDIR)/scripts/timed.sh --first ctest.seconds ctest --output-on-failure -j $(TEST_JOBS) >ctest.log 2>&1; rc=$$?; cat ctest.log; exit $$rc

# The gateway tree: cross-compiled, its tests run under qemu-mipsel.
mipsel-configure: deps
	@scripts/timed.sh --first $(MIPSEL_BUILD)/build.seconds scripts/mipsel-sysroot.sh $(MIPSEL_SYSROOT) $(MIPSEL_TOOLCHAIN)
	@scripts/timed.sh $(MIPSEL_BUILD)/build.seconds cmake --preset mipsel -B $(MIPSEL_BUILD) -DVORLAN_MIPSEL_SYSROOT=$(MIPSEL_SYSROOT) >/dev/null

mipsel-build: mipsel-configure
	@MAKEFLAGS= scripts/timed.sh $(MIPSEL_BUILD)/build.seconds cmake --build $(MIPSEL_BUILD) -j $(JOBS)

mipsel-test: mipsel-build
	@cd $(MIPSEL_BUILD) && $(CURDIR)/scripts/timed.sh --first ctest.seconds ctest --output-on-failure -j $(TEST_JOBS) >ctest.log 2>&1; rc=$$?; cat ctest.log; exit $$rc

# The native suite again under AddressSanitizer with UBSan, and under
# ThreadSanitizer (cmake/Sanitizers.cmake); any report fails its test.
asan-configure: deps
	@scripts/timed.sh --first $(ASAN_BUILD)/build.seconds cmake --preset asan -B $(ASAN_BUILD) >/dev/null

tsan-configure: deps
	@scripts/timed.sh --first $(TSAN_BUILD)/build.seconds cmake --preset tsan -B $(TSAN_BUILD) >/dev/null

asan-build: asan-configure
	@MAKEFLAGS= scripts/timed.sh $(ASAN_BUILD)/build.seconds cmake --build $(ASAN_BUILD) -j $(JOBS)

tsan-build: tsan-configure
	@MAKEFLAGS= scripts/timed.sh $(TSAN_BUILD)/build.seconds cmake --build $(TSAN_BUILD) -j $(JOBS)

asan-test: asan-build
	@cd $(ASAN_BUILD) && $(CURDIR)/scripts/timed.sh --first ctest.seconds ctest --output-on-failure -j $(TEST_JOBS) >ctest.log 2>&1; rc=$$?; cat ctest.log; exit $$rc

tsan-test: tsan-build
	@cd $(TSAN_BUILD) && $(CURDIR)/scripts/timed.sh --first ctest.seconds ctest --output-on-failure -j $(TEST_JOBS) >ctest.log 2>&1; rc=$$?; cat ctest.log; exit $$rc

# libFuzzer targets (clang): `make test` replays their seeds and fuzzes each
# briefly; `make fuzz` runs them side by side for FUZZ_SECONDS each.
fuzz-configure: deps
	@scripts/timed.sh --first $(FUZZ_BUILD)/build.seconds cmake --preset fuzz -B $(FUZZ_BUILD) >/dev/null

fuzz-build: fuzz-configure
	@MAKEFLAGS= scripts/timed.sh $(FUZZ_BUILD)/build.seconds cmake --build $(FUZZ_BUILD) --target fuzz_targets -j $(JOBS)

fuzz-test: fuzz-build
	@cd $(FUZZ_BUILD) && $(CURDIR)/scripts/timed.sh --first ctest.seconds ctest -L fuzz --output-on-failure -j $(TEST_JOBS) >ctest.log 2>&1; rc=$$?; cat ctest.log; exit $$rc

fuzz: fuzz-build
	@tests/fuzz/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Times, instruction counts and heap of the driver against their budgets (and
# the stripped gateway plug-in, if that tree is built); the table goes into
# BENCHMARKS.md.
bench: build
	@scripts/bench-budgets.sh --times --write BENCHMARKS.md --mipsel-tree $(MIPSEL_BUILD) $(BUILD)

# The bench host against the simulator with random line faults for 3000 rounds:
# records, broken rounds and the host's memory checked (`make test` runs 300).
soak: build
	@$(BUILD)/tests/soak/soak_test

# The bench host loads the plug-in and polls the simulated controller over a
# pty that keeps the time of a 9600 8N1 line, the controller taking 5-45 ms to
# turn round: a line a round, the full table of the last one, the statistics.
# The live console is on DEMO_HTTP meanwhile (port 0 takes a free one, so the
# demo runs beside anything else on the machine); Ctrl-C ends it sooner.
DEMO_HTTP ?= 127.0.0.1:0
DEMO_ROUNDS ?= 40
demo: tools
	@$(BUILD)/tools/host/vorlan-host simulate --rounds $(DEMO_ROUNDS) --interval 0.5 --step-seconds 15 \
	  --pace --answer-delay 5-45 --compact --http $(DEMO_HTTP)

clean:
	rm -rf build build-* $(DIST)
