// SPDX-License-Identifier: Apache-2.0
// Tabulated Lanczos-3: the per-call weight table and the 6x6 image sampler.
#ifndef SYMWARP_KERNELS_LANCZOS_H
#define SYMWARP_KERNELS_LANCZOS_H

#include <cmath>
#include <cstdint>

#include "kernels/image_taps.h"
#include "kernels/index.h"

namespace symwarp {

constexpr int32_t kLanczosResolution = 4096;
constexpr int32_t kLanczosTaps = 6;
// (resolution + 1) rows of six weights, offsets -2..+3.
constexpr int64_t kLanczosTableFloats = (kLanczosResolution + 1) * kLanczosTaps;

// L(d) for d >= 0: 1 below 1e-6, 0 from 3 on, sinc(d) * sinc(d / 3) between.
float lanczos_kernel(float d);

// Fills (resolution + 1) * 6 entries: entry (i, k) = L(|i / resolution - (k - 2)|).
// A negative resolution writes nothing.
void build_lanczos_table(float* table, int32_t resolution);

// Six weights for fraction t from a resolution-4096 table, by linear
// interpolation between rows a and a + 1. Fraction 1 uses row 4095 as stored.
// NaN or out-of-range fractions read only rows 0..4096.
inline void lanczos_weights(float t, const float* table, float weights[6]) {
  const float resolution = static_cast<float>(kLanczosResolution);
  const float s = t * resolution;
  int32_t a;
  float u;
  if (s >= resolution) {
    a = kLanczosResolution - 1;
    u = 0.0f;
  } else if (s >= 0.0f) {
    a = static_cast<int32_t>(s);
    u = s - static_cast<float>(a);
  } else {  // NaN or negative: never reached with a usable position
    a = 0;
    u = s;
  }
  const float* lo = table + static_cast<int64_t>(a) * kLanczosTaps;
  const float* hi = lo + kLanczosTaps;
  for (int k = 0; k < kLanczosTaps; ++k) weights[k] = (hi[k] - lo[k]) * u + lo[k];
}

// Lanczos-3 image sample at (y, x); taps outside the image are skipped, so
// far, NaN or infinite positions give +0.0 without reading anything.
inline float sample_image_lanczos(const float* image, int64_t height, int64_t width, float y,
                                  float x, const float* table) {
  if (!index_in_range(y) || !index_in_range(x)) return 0.0f;
  const float fy = std::floor(y);
  const float fx = std::floor(x);
  float wy[6], wx[6];
  lanczos_weights(y - fy, table, wy);
  lanczos_weights(x - fx, table, wx);
  const int64_t row0 = static_cast<int64_t>(fy) - 2;
  const int64_t col0 = static_cast<int64_t>(fx) - 2;
  return sum_image_taps<6>(image, height, width, row0, col0, wy, wx);
}

}  // namespace symwarp

#endif
