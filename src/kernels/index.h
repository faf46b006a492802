// SPDX-License-Identifier: Apache-2.0
// Index helpers shared by the field and image samplers: float -> integer
// conversions that are defined for every float.
#ifndef SYMWARP_KERNELS_INDEX_H
#define SYMWARP_KERNELS_INDEX_H

#include <cmath>
#include <cstdint>

namespace symwarp {

// 2^31 as a float: every float of smaller magnitude has a floor that fits int32.
constexpr float kIndexLimit = 2147483648.0f;

// True when coordinate v is finite and |v| < 2^31, so floor(v) converts to
// int32 without overflow. False for NaN and infinities.
inline bool index_in_range(float v) { return std::fabs(v) < kIndexLimit; }

// floor(v) as an integer (v must pass index_in_range), or `fallback` for NaN
// and out-of-range values, where the caller's result does not depend on it.
inline int64_t floor_index_or(float floor_v, int64_t fallback) {
  return index_in_range(floor_v) ? static_cast<int64_t>(floor_v) : fallback;
}

}  // namespace symwarp

#endif
