/* SPDX-License-Identifier: Apache-2.0 */
// Float values drawn from fuzzer input, biased toward the values that break
// index arithmetic: NaN, infinities, huge magnitudes, the int32 limits,
// denormals and signed zeros.
#ifndef SYMWARP_FUZZ_FUZZ_INPUT_H
#define SYMWARP_FUZZ_FUZZ_INPUT_H

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "call_harness.h"

namespace symwarp_fuzz {

inline float special_float(FuzzedDataProvider& in) {
  using symwarp_harness::from_bits;
  static const float kSpecial[] = {
      0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 2.0f, -3.0f,
      std::numeric_limits<float>::quiet_NaN(), from_bits(0xffc00001u),  // NaNs of both signs
      std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
      std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(),
      std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min(),
      -std::numeric_limits<float>::denorm_min(), 1e-40f,
      2147483648.0f, -2147483648.0f,  // 2^31: the first float whose floor leaves int32
      2147483520.0f, -2147483520.0f,  // the last float below 2^31
      4294967296.0f, 3e9f, -3e9f, 1e38f, -1e38f,
      16777216.0f, 16777218.0f,  // 2^24 and the float after it
      1e-12f, 9.9e-13f, 0.99999994f, 1.00000012f};
  return in.PickValueInArray(kSpecial);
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

}  // namespace symwarp_fuzz

#endif
