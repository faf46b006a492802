// SPDX-License-Identifier: Apache-2.0
// Knot layouts of one axis that tests and benchmarks build their calls on.
// Integer arithmetic and correctly rounded float operations only, so that
// every platform builds the same knots (the fixed calls' recorded digests
// rely on it). Needs neither the library nor a test framework.
#ifndef SYMWARP_TESTS_HARNESS_KNOTS_H
#define SYMWARP_TESTS_HARNESS_KNOTS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace symwarp_harness {

// `count` knots spread evenly from pixel 0 to pixel size - 1 (one knot: 0).
// Knot i is i * (size - 1) / (count - 1): an integer product, then one
// division, exact or correctly rounded.
inline std::vector<float> even_knots(int32_t count, int32_t size) {
  std::vector<float> k(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i)
    k[static_cast<size_t>(i)] =
        count > 1 ? static_cast<float>(i * (size - 1)) / static_cast<float>(count - 1) : 0.0f;
  return k;
}

// Knots from `first` on, each `gap(n)` after the last when there are n of
// them, up to the first knot at or past `end`.
template <class Gap>
std::vector<float> knots_until(float first, float end, Gap&& gap) {
  std::vector<float> k{first};
  while (k.back() < end) k.push_back(k.back() + gap(k.size()));
  return k;
}

}  // namespace symwarp_harness

#endif
