// SPDX-License-Identifier: Apache-2.0
// Keys cubic convolution (a = -0.75): the weights, shared with the field
// sampler (grid/field_sampler.h), and the image sampler (zero outside).
// Inline so the row loops can fuse them.
#ifndef SYMWARP_KERNELS_CUBIC_H
#define SYMWARP_KERNELS_CUBIC_H

#include <cmath>
#include <cstdint>

#include "kernels/image_taps.h"
#include "kernels/index.h"

namespace symwarp {

// Weights of the taps at offsets -1, 0, +1, +2 for fraction t. Each weight is
// evaluated from its own distance in this exact order; they are not
// normalised.
inline void cubic_weights(float t, float w[4]) {
  const float a = t + 1.0f;
  const float b = 1.0f - t;
  const float e = 2.0f - t;
  w[0] = ((3.75f - a * 0.75f) * a - 6.0f) * a + 3.0f;
  w[1] = ((t * 1.25f - 2.25f) * t) * t + 1.0f;
  w[2] = ((b * 1.25f - 2.25f) * b) * b + 1.0f;
  w[3] = ((3.75f - e * 0.75f) * e - 6.0f) * e + 3.0f;
}

// Cubic image sample at (y, x); taps outside the image are skipped, so far,
// NaN or infinite positions give +0.0 without reading anything.
inline float sample_image_cubic(const float* image, int64_t height, int64_t width, float y,
                                float x) {
  if (!index_in_range(y) || !index_in_range(x)) return 0.0f;
  const float fy = std::floor(y);
  const float fx = std::floor(x);
  float wy[4], wx[4];
  cubic_weights(y - fy, wy);
  cubic_weights(x - fx, wx);
  const int64_t row0 = static_cast<int64_t>(fy) - 1;
  const int64_t col0 = static_cast<int64_t>(fx) - 1;
  return sum_image_taps<4>(image, height, width, row0, col0, wy, wx);
}

}  // namespace symwarp

#endif
