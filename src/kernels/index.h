// Index helpers shared by the samplers: float -> integer conversions that are
// defined for every float, and the bounded tap sum.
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

// Weighted sum of the taps x taps neighbourhood whose top-left tap is
// (row0, col0): tap rows outer, tap columns inner, each term
// (column weight * row weight) * value, one running sum from +0.0. Taps
// outside the image are skipped, not added as zero (-0.0 + +0.0 is +0.0).
template <int kTaps>
inline float sum_image_taps(const float* image, int64_t height, int64_t width, int64_t row0,
                            int64_t col0, const float* wy, const float* wx) {
  float sum = 0.0f;
  for (int m = 0; m < kTaps; ++m) {
    const int64_t row = row0 + m;
    if (row < 0 || row >= height) continue;
    const float* line = image + row * width;
    for (int n = 0; n < kTaps; ++n) {
      const int64_t col = col0 + n;
      if (col < 0 || col >= width) continue;
      sum = sum + (wx[n] * wy[m]) * line[col];
    }
  }
  return sum;
}

}  // namespace symwarp

#endif
