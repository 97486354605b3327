#include "tests/fuzz/fuzz_support.h"

// Shared by every fuzz target: libFuzzer calls it once before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_console();
    return 0;
}
