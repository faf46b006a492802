// SPDX-License-Identifier: Apache-2.0
// Floats as their bits, and the one comparison of float arrays bit for bit
// that tests, fuzzers and benchmarks share: where two arrays first differ,
// told in words a failure message can carry. Needs neither the library nor
// a test framework.
#ifndef SYMWARP_TESTS_HARNESS_FLOAT_BITS_H
#define SYMWARP_TESTS_HARNESS_FLOAT_BITS_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace symwarp_harness {

inline uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

inline float from_bits(uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// Index of the first element whose bits differ, or -1.
inline int64_t first_bit_difference(const float* a, const float* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (bits(a[i]) != bits(b[i])) return static_cast<int64_t>(i);
  return -1;
}

// "" when the n floats at `got` carry the bits of those at `want`, else the
// first that differs: "<name> element <i>: <bits> (<value>) instead of
// <bits> (<value>)".
inline std::string bit_difference(const float* got, const float* want, size_t n,
                                  const std::string& name) {
  const int64_t at = first_bit_difference(got, want, n);
  if (at < 0) return "";
  char text[128];
  std::snprintf(text, sizeof text, " element %lld: %08x (%.9g) instead of %08x (%.9g)",
                static_cast<long long>(at), bits(got[at]), static_cast<double>(got[at]),
                bits(want[at]), static_cast<double>(want[at]));
  return name + text;
}

// The same for whole arrays, whose lengths must agree too.
inline std::string bit_difference(const std::vector<float>& got, const std::vector<float>& want,
                                  const std::string& name) {
  if (got.size() != want.size())
    return name + " holds " + std::to_string(got.size()) + " floats instead of " +
           std::to_string(want.size());
  return bit_difference(got.data(), want.data(), got.size(), name);
}

}  // namespace symwarp_harness

#endif
