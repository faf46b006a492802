// SPDX-License-Identifier: Apache-2.0
// Float values drawn from fuzzer input, biased toward the values that break
// index arithmetic: NaN, infinities, huge magnitudes, the int32 limits,
// denormals and signed zeros (tests/harness/special_values.h).
#ifndef SYMWARP_FUZZ_FUZZ_INPUT_H
#define SYMWARP_FUZZ_FUZZ_INPUT_H

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "float_bits.h"
#include "special_values.h"

namespace symwarp_fuzz {

// A special value, one at an index's edge, or a small exact one.
inline float special_float(FuzzedDataProvider& in) {
  static const std::vector<float> kValues = [] {
    std::vector<float> v = {1.0f, -1.0f, 0.5f, -0.5f, 2.0f, -3.0f};
    for (size_t i = 0; i < symwarp_harness::kSpecialFloatCount; ++i)
      v.push_back(symwarp_harness::special_float(i));
    v.insert(v.end(), std::begin(symwarp_harness::kIndexEdgeFloats),
             std::end(symwarp_harness::kIndexEdgeFloats));
    return v;
  }();
  return kValues[in.ConsumeIntegralInRange<size_t>(0, kValues.size() - 1)];
}

// One float: a special value, raw bits, a quarter step within +-scale, or any
// value within +-scale.
inline float take_float(FuzzedDataProvider& in, float scale) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return special_float(in);
    case 1:
      return symwarp_harness::from_bits(in.ConsumeIntegral<uint32_t>());
    case 2: {
      const int32_t quarters = static_cast<int32_t>(scale * 4.0f);
      return static_cast<float>(in.ConsumeIntegralInRange<int32_t>(-quarters, quarters)) * 0.25f;
    }
    default:
      return in.ConsumeFloatingPointInRange<float>(-scale, scale);
  }
}

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

// Fails with `difference` (as bit_difference in the harness gives it) unless
// it is empty.
inline void fail_if_different(const std::string& difference, const char* what) {
  if (!difference.empty()) fail((std::string(what) + ": " + difference).c_str());
}

}  // namespace symwarp_fuzz

#endif
