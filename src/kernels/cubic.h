// Keys cubic convolution (a = -0.75): weights, field sampler (edge clamped)
// and image sampler (zero outside). Inline so the row loops can fuse them.
#ifndef SYMWARP_KERNELS_CUBIC_H
#define SYMWARP_KERNELS_CUBIC_H

#include <cmath>
#include <cstdint>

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

// One axis of the field sampler: four clamped tap indices and their weights.
// A field coordinate is taken once per image row (rows) or once per pixel
// (columns) and shared by both displacement components.
struct FieldAxis {
  int64_t index[4];
  float weight[4];
};

inline FieldAxis field_axis(float g, int64_t size) {
  FieldAxis axis;
  const float f = std::floor(g);
  cubic_weights(g - f, axis.weight);
  // A NaN coordinate makes every weight NaN; any in-field base serves.
  const int64_t first = floor_index_or(f, 0) - 1;
  for (int m = 0; m < 4; ++m) {
    int64_t i = first + m;
    i = i < 0 ? 0 : i;
    i = i > size - 1 ? size - 1 : i;
    axis.index[m] = i;
  }
  return axis;
}

// Sum of the 16 clamped taps, rows outer, columns inner, each term
// (column weight * row weight) * value.
inline float sample_field_axes(const float* field, int64_t grid_w, const FieldAxis& rows,
                               const FieldAxis& cols) {
  float sum = 0.0f;
  for (int m = 0; m < 4; ++m) {
    const float* line = field + rows.index[m] * grid_w;
    for (int n = 0; n < 4; ++n) sum = sum + (cols.weight[n] * rows.weight[m]) * line[cols.index[n]];
  }
  return sum;
}

inline float sample_field_cubic(const float* field, int32_t grid_h, int32_t grid_w, float gy,
                                float gx) {
  return sample_field_axes(field, grid_w, field_axis(gy, grid_h), field_axis(gx, grid_w));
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
