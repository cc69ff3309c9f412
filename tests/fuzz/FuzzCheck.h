// How a harness reports a finding: the broken promise named on standard
// error, then abort, which libFuzzer takes for a crash (and keeps the input)
// and the replay driver for a failed test.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace kelvane::fuzz {

inline void Check(bool ok, const char* promise) {
    if (ok)
        return;
    std::fprintf(stderr, "fuzz finding: %s\n", promise);
    std::abort();
}

}  // namespace kelvane::fuzz
