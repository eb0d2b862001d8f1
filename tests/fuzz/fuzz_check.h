#pragma once
// The fuzz targets' own check: a broken property is a crash, so the fuzzer keeps the input.

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, what)                                                   \
    do {                                                                              \
        if (!(condition)) {                                                           \
            std::fprintf(stderr, "%s:%d: check failed: %s (%s)\n", __FILE__, __LINE__, \
                         #condition, what);                                           \
            std::abort();                                                             \
        }                                                                             \
    } while (0)
