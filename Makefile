# Front door: every target installs what is missing, configures and builds.
JOBS ?= $(shell nproc)
BUILD ?= build
MIPSEL_BUILD ?= build-mipsel
MIPSEL_SYSROOT = $(CURDIR)/$(MIPSEL_BUILD)/sysroot
MIPSEL_TOOLCHAIN = $(CURDIR)/cmake/mipsel-linux-gnu.cmake
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 300

.PHONY: deps configure build test bench soak demo clean
.PHONY: native-test mipsel-configure mipsel-build mipsel-test
.PHONY: asan-configure asan-build asan-test tsan-configure tsan-build tsan-test
.PHONY: fuzz-configure fuzz-build fuzz-test fuzz

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# MAKEFLAGS= : under `make test` each tree's build keeps its own -j rather than
# the two job slots of the make that runs both trees.
build: configure
	@MAKEFLAGS= cmake --build $(BUILD) -j $(JOBS)

# The trees build and test side by side; one summary line each, all must pass.
# Two job slots unless the caller's make -j already gives some.
test:
	@rm -f $(BUILD)/ctest.log $(MIPSEL_BUILD)/ctest.log $(ASAN_BUILD)/ctest.log \
	  $(TSAN_BUILD)/ctest.log $(FUZZ_BUILD)/ctest.log
	@$(MAKE) --no-print-directory -k $(if $(findstring jobserver,$(MAKEFLAGS)),,-j2) \
	  --output-sync=target native-test mipsel-test asan-test tsan-test fuzz-test; rc=$$?; \
	  scripts/test-summary.sh native=$(BUILD) mipsel=$(MIPSEL_BUILD) asan=$(ASAN_BUILD) \
	    tsan=$(TSAN_BUILD) fuzz=$(FUZZ_BUILD); exit $$rc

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

# The native suite again under AddressSanitizer with UBSan, and under
# ThreadSanitizer (cmake/Sanitizers.cmake); any report fails its test.
asan-configure: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVORLAN_SANITIZER=address >/dev/null

tsan-configure: deps
	@cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVORLAN_SANITIZER=thread >/dev/null

asan-build: asan-configure
	@MAKEFLAGS= cmake --build $(ASAN_BUILD) -j $(JOBS)

tsan-build: tsan-configure
	@MAKEFLAGS= cmake --build $(TSAN_BUILD) -j $(JOBS)

asan-test: asan-build
	@cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) >ctest.log 2>&1; rc=$$?; cat ctest.log; exit $$rc

tsan-test: tsan-build
	@cd $(TSAN_BUILD) && ctest --output-on-failure -j $(JOBS) >ctest.log 2>&1; rc=$$?; cat ctest.log; exit $$rc

# libFuzzer targets (clang): `make test` replays their seeds and fuzzes each
# briefly; `make fuzz` runs them side by side for FUZZ_SECONDS each.
fuzz-configure: deps
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DVORLAN_BUILD_FUZZ=ON >/dev/null

fuzz-build: fuzz-configure
	@MAKEFLAGS= cmake --build $(FUZZ_BUILD) --target fuzz_targets -j $(JOBS)

fuzz-test: fuzz-build
	@cd $(FUZZ_BUILD) && ctest -L fuzz --output-on-failure -j $(JOBS) >ctest.log 2>&1; rc=$$?; cat ctest.log; exit $$rc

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

# The bench host loads the plug-in and polls the simulated controller over a pty.
demo: build
	@$(BUILD)/tools/host/vorlan-host simulate --rounds 8 --interval 0.5 --step-seconds 15

clean:
	rm -rf build build-*
