#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzz {

// A broken expectation is a finding like a sanitizer report: abort, so that
// libFuzzer keeps the input and prints the stack.
inline void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

}  // namespace fuzz
