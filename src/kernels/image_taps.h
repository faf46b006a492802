// The bounded tap sum of the zero-extended image samplers (sample_image_cubic,
// sample_image_lanczos). image_taps-inl.h is its vector form.
#ifndef SYMWARP_KERNELS_IMAGE_TAPS_H
#define SYMWARP_KERNELS_IMAGE_TAPS_H

#include <cstdint>

namespace symwarp {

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
