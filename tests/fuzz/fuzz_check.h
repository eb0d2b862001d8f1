#pragma once
// The fuzz targets' own check: a broken property is a crash, so the fuzzer keeps the input.

#include <cstdio>
#include <cstdlib>

inline void FuzzCheck(bool ok, const char* condition, const char* what, const char* file,
                      int line) {
    if (ok) return;
    std::fprintf(stderr, "%s:%d: check failed: %s (%s)\n", file, line, condition, what);
    std::abort();
}

#define FUZZ_CHECK(condition, what) FuzzCheck((condition), #condition, (what), __FILE__, __LINE__)
