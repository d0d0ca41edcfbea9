// The one way a fuzz target reports a broken invariant: a line naming it,
// then abort, which libFuzzer records as a crash with the input that made it.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace orvane::fuzz {

inline void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

}  // namespace orvane::fuzz
