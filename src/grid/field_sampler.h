// SPDX-License-Identifier: Apache-2.0
// The displacement field sampler: cubic convolution over the knot grid,
// extended by its edge values (clamped tap indices), at a knot coordinate
// from the knot maps (knot_map.h). field_sampler-inl.h is its vector form.
#ifndef SYMWARP_GRID_FIELD_SAMPLER_H
#define SYMWARP_GRID_FIELD_SAMPLER_H

#include <cmath>
#include <cstdint>

#include "kernels/cubic.h"
#include "kernels/index.h"

namespace symwarp {

// Field tap index clamped to [0, last].
inline int64_t clamp_index(int64_t i, int64_t last) {
  i = i < 0 ? 0 : i;
  return i > last ? last : i;
}

// One axis of the field sampler: four clamped tap indices and their weights.
// A field coordinate is taken once per image row (rows) or once per pixel
// (columns) and shared by both displacement components.
struct FieldAxis {
  int64_t index[4];
  float weight[4];
};

// The first tap (before clamping) of knot coordinate g, and its four weights.
inline int64_t field_taps(float g, float weight[4]) {
  const float f = std::floor(g);
  cubic_weights(g - f, weight);
  // A NaN coordinate makes every weight NaN; any in-field base serves.
  return floor_index_or(f, 0) - 1;
}

// The clamped taps from `first` of an axis of `size` knots.
inline void clamp_taps(int64_t first, int64_t size, int64_t index[4]) {
  for (int m = 0; m < 4; ++m) index[m] = clamp_index(first + m, size - 1);
}

inline FieldAxis field_axis(float g, int64_t size) {
  FieldAxis axis;
  clamp_taps(field_taps(g, axis.weight), size, axis.index);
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

// Column half of the field sampler, the same for every row of a call: each
// image column's first knot-column tap (before clamping) and its four weights,
// one array each, so that a vector of neighbouring columns reads them with
// plain loads.
struct FieldColumns {
  const int32_t* first;
  const float* weight[4];

  // The same arrays indexed from column `start`.
  FieldColumns from(int64_t start) const {
    return {first + start, {weight[0] + start, weight[1] + start, weight[2] + start,
                            weight[3] + start}};
  }
};

// Writes first[0..width) and weights[n * width + c] for the knot columns
// col_map[0..width), taken as field_axis takes them.
inline void build_field_columns(const float* col_map, int64_t width, int32_t* first,
                                float* weights) {
  for (int64_t c = 0; c < width; ++c) {
    float w[4];
    // Knot coordinates lie in [0, knots - 1] (or are NaN), so the tap fits.
    first[c] = static_cast<int32_t>(field_taps(col_map[c], w));
    for (int n = 0; n < 4; ++n) weights[n * width + c] = w[n];
  }
}

// The arrays build_field_columns wrote, as the samplers read them.
inline FieldColumns field_columns(const int32_t* first, const float* weights, int64_t width) {
  return {first, {weights, weights + width, weights + 2 * width, weights + 3 * width}};
}

// field_axis of column c's knot coordinate.
inline FieldAxis column_axis(const FieldColumns& cols, int64_t c, int64_t size) {
  FieldAxis axis;
  clamp_taps(cols.first[c], size, axis.index);
  for (int n = 0; n < 4; ++n) axis.weight[n] = cols.weight[n][c];
  return axis;
}

inline float sample_field_cubic(const float* field, int32_t grid_h, int32_t grid_w, float gy,
                                float gx) {
  return sample_field_axes(field, grid_w, field_axis(gy, grid_h), field_axis(gx, grid_w));
}

}  // namespace symwarp

#endif
