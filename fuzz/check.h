#pragma once
// The fuzz targets' assertion: a broken invariant aborts, which libFuzzer records as a crash
// together with the input that caused it.
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond, what)                                                     \
  do {                                                                             \
    if (!(cond)) {                                                                 \
      std::fprintf(stderr, "invariant broken at %s:%d: %s\n", __FILE__, __LINE__, \
                   what);                                                          \
      std::abort();                                                                \
    }                                                                              \
  } while (0)
