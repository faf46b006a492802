// SPDX-License-Identifier: Apache-2.0
// The bounded tap sum of the zero-extended image samplers (sample_image_cubic,
// sample_image_lanczos). image_taps-inl.h is its vector form.
#ifndef SYMWARP_KERNELS_IMAGE_TAPS_H
#define SYMWARP_KERNELS_IMAGE_TAPS_H

#include <cmath>
#include <cstdint>
#include <cstring>

namespace symwarp {

// The NaN that an invalid operation makes (0 * inf, inf - inf) depends on the
// processor: x86 sets its sign bit, Arm and most others clear it. The image
// samplers give the x86 NaN everywhere, so that a pixel of opposite
// infinities has the same bits on every architecture. NaNs carried in from
// pixels keep their bits on all of them.
#if defined(__x86_64__) || defined(__i386__)
constexpr bool kInvalidNaNIsNative = true;
#else
constexpr bool kInvalidNaNIsNative = false;
#endif
constexpr uint32_t kInvalidNaNBits = 0xffc00000u;

inline float invalid_nan() {
  float f;
  std::memcpy(&f, &kInvalidNaNBits, sizeof f);
  return f;
}

// Weighted sum of the taps x taps neighbourhood whose top-left tap is
// (row0, col0): tap rows outer, tap columns inner, each term
// (column weight * row weight) * value, one running sum from +0.0. Taps
// outside the image are skipped, not added as zero (-0.0 + +0.0 is +0.0).
//
// kFirstNaN: the sum returns as soon as it turns NaN, so no addition ever
// sees two NaNs (which one the processor keeps would depend on the operand
// order the compiler chose), and a NaN with neither the weight nor the pixel
// NaN, made by that step, gets the x86 bits. It is returned as it is, never
// computed with (the compiler may rewrite x + (-NaN) as x - NaN).
template <int kTaps, bool kFirstNaN>
inline float sum_taps(const float* image, int64_t height, int64_t width, int64_t row0,
                      int64_t col0, const float* wy, const float* wx) {
  float sum = 0.0f;
  for (int m = 0; m < kTaps; ++m) {
    const int64_t row = row0 + m;
    if (row < 0 || row >= height) continue;
    const float* line = image + row * width;
    for (int n = 0; n < kTaps; ++n) {
      const int64_t col = col0 + n;
      if (col < 0 || col >= width) continue;
      const float weight = wx[n] * wy[m];
      const float next = sum + weight * line[col];
      if (kFirstNaN && std::isnan(next)) {
        const bool carried = std::isnan(weight) || std::isnan(line[col]);
        return kInvalidNaNIsNative || carried ? next : invalid_nan();
      }
      sum = next;
    }
  }
  return sum;
}

// Out of line: rare, and kept out of the row loops it would crowd.
template <int kTaps>
[[gnu::noinline, gnu::cold]] float sum_taps_first_nan(const float* image, int64_t height,
                                                     int64_t width, int64_t row0, int64_t col0,
                                                     const float* wy, const float* wx) {
  return sum_taps<kTaps, true>(image, height, width, row0, col0, wy, wx);
}

// The tap sum; a sum that came out NaN is redone keeping its first NaN.
template <int kTaps>
inline float sum_image_taps(const float* image, int64_t height, int64_t width, int64_t row0,
                            int64_t col0, const float* wy, const float* wx) {
  const float sum = sum_taps<kTaps, false>(image, height, width, row0, col0, wy, wx);
  if (!std::isnan(sum)) return sum;
  return sum_taps_first_nan<kTaps>(image, height, width, row0, col0, wy, wx);
}

}  // namespace symwarp

#endif
