// SPDX-License-Identifier: Apache-2.0
// Border modes of the image samplers: what a tap outside the frame reads.
// The samplers of cubic.h and lanczos.h skip such taps (zeros); the bordered
// samplers here read the edge pixel (replicate) or the pixel mirrored about
// the edge pixel (reflect). A sample whose taps all lie inside the frame is
// the same sum, term for term, in every mode.
#ifndef SYMWARP_KERNELS_BORDER_H
#define SYMWARP_KERNELS_BORDER_H

#include <cmath>
#include <cstdint>

#include "kernels/cubic.h"
#include "kernels/image_taps.h"
#include "kernels/index.h"
#include "kernels/lanczos.h"

namespace symwarp {

enum class Border : int32_t {
  kZeros = 0,      // taps outside the frame are skipped
  kReplicate = 1,  // ... read the nearest edge pixel: aaa|abcd|ddd
  kReflect = 2,    // ... read the pixel mirrored about the edge pixel: dcb|abcd|cba
};
constexpr int32_t kBorderModes = 3;

// The pixel that tap index i (any integer) reads along an axis of `size`
// pixels. Reflection repeats with period 2 * (size - 1).
inline int64_t border_index(int64_t i, int64_t size, Border border) {
  if (i >= 0 && i < size) return i;
  if (border == Border::kReplicate || size == 1) return i < 0 ? 0 : size - 1;
  const int64_t period = 2 * (size - 1);
  int64_t m = i % period;
  if (m < 0) m += period;
  return m < size ? m : period - m;
}

// floor(v) of a finite coordinate as an integer that border_index maps to
// the same pixels as the true floor. Below 2^31 it is the floor itself;
// beyond, where every float is a whole number, the coordinate is brought
// near the frame exactly: clamped for replicate, reduced by whole periods
// for reflect (fmod is exact).
inline int64_t bordered_floor(float floor_v, int64_t size, Border border) {
  if (index_in_range(floor_v)) return static_cast<int64_t>(floor_v);
  if (border == Border::kReplicate || size == 1) return floor_v < 0.0f ? -size : 2 * size;
  const double period = 2.0 * static_cast<double>(size - 1);
  return static_cast<int64_t>(std::fmod(static_cast<double>(floor_v), period));
}

// The tap sum of sum_taps (image_taps.h) with every tap read through
// border_index: all taps x taps terms are added, in the same order and form.
template <int kTaps, bool kFirstNaN>
inline float sum_bordered_taps(const float* image, int64_t height, int64_t width, int64_t row0,
                               int64_t col0, const float* wy, const float* wx, Border border) {
  int64_t cols[kTaps];
  for (int n = 0; n < kTaps; ++n) cols[n] = border_index(col0 + n, width, border);
  float sum = 0.0f;
  for (int m = 0; m < kTaps; ++m) {
    const float* line = image + border_index(row0 + m, height, border) * width;
    for (int n = 0; n < kTaps; ++n) {
      const float weight = wx[n] * wy[m];
      const float next = sum + weight * line[cols[n]];
      if (kFirstNaN && std::isnan(next)) {
        const bool carried = std::isnan(weight) || std::isnan(line[cols[n]]);
        return kInvalidNaNIsNative || carried ? next : invalid_nan();
      }
      sum = next;
    }
  }
  return sum;
}

template <int kTaps>
[[gnu::noinline]] float sum_bordered_image_taps(const float* image, int64_t height,
                                                int64_t width, int64_t row0, int64_t col0,
                                                const float* wy, const float* wx,
                                                Border border) {
  const float sum =
      sum_bordered_taps<kTaps, false>(image, height, width, row0, col0, wy, wx, border);
  if (!std::isnan(sum)) return sum;
  return sum_bordered_taps<kTaps, true>(image, height, width, row0, col0, wy, wx, border);
}

// The sample from the taps starting at (row0, col0): the zero-extended sum
// when they all lie inside the frame (the same bits in every mode),
// otherwise the bordered one. `border` is not kZeros.
template <int kTaps>
inline float sample_bordered(const float* image, int64_t height, int64_t width, int64_t row0,
                             int64_t col0, const float* wy, const float* wx, Border border) {
  if (row0 >= 0 && row0 + kTaps <= height && col0 >= 0 && col0 + kTaps <= width)
    return sum_image_taps<kTaps>(image, height, width, row0, col0, wy, wx);
  return sum_bordered_image_taps<kTaps>(image, height, width, row0, col0, wy, wx, border);
}

// sample_image_cubic with a border mode other than kZeros. A position with a
// NaN or infinite coordinate gives +0.0 and reads nothing, as with zeros.
inline float sample_image_cubic_bordered(const float* image, int64_t height, int64_t width,
                                         float y, float x, Border border) {
  if (!std::isfinite(y) || !std::isfinite(x)) return 0.0f;
  const float fy = std::floor(y);
  const float fx = std::floor(x);
  float wy[4], wx[4];
  cubic_weights(y - fy, wy);
  cubic_weights(x - fx, wx);
  return sample_bordered<4>(image, height, width, bordered_floor(fy, height, border) - 1,
                            bordered_floor(fx, width, border) - 1, wy, wx, border);
}

// sample_image_lanczos with a border mode other than kZeros; as above.
inline float sample_image_lanczos_bordered(const float* image, int64_t height, int64_t width,
                                           float y, float x, const float* table, Border border) {
  if (!std::isfinite(y) || !std::isfinite(x)) return 0.0f;
  const float fy = std::floor(y);
  const float fx = std::floor(x);
  float wy[6], wx[6];
  lanczos_weights(y - fy, table, wy);
  lanczos_weights(x - fx, table, wx);
  return sample_bordered<6>(image, height, width, bordered_floor(fy, height, border) - 2,
                            bordered_floor(fx, width, border) - 2, wy, wx, border);
}

}  // namespace symwarp

#endif
