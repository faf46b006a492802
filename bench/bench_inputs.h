// SPDX-License-Identifier: Apache-2.0
// The benchmark problem: a frame pair of height x width with a displacement
// field of a few pixels on a knot grid of the given spacing whose last knot
// lies on or past the last pixel (65 x 65 knots for 4096 x 4096 at 64).
//
// The motion is the same at every spacing: random displacements on knots 64
// pixels apart, and at any other spacing that field's bilinear
// interpolation at each knot, so that a dense grid (spacing 1, as optical
// flow gives) carries a smooth motion like a coarse one. `rough` gives every
// knot its own random displacement instead, whatever the spacing: at small
// spacings neighbouring pixels then move apart by pixels, the frame samplers'
// worst case.
#ifndef SYMWARP_BENCH_BENCH_INPUTS_H
#define SYMWARP_BENCH_BENCH_INPUTS_H

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "call_harness.h"
#include "symwarp.h"

namespace symwarp_bench {

// All items share the field: one batch call for more than one item.
struct Problem : symwarp_harness::WarpCall {
  std::vector<float> dst0, dst1;

  static constexpr int32_t kMotionSpacing = 64;

  Problem(int32_t h, int32_t w, int32_t items = 1, int32_t spacing = kMotionSpacing,
          bool rough = false, float reach = 3.0f) {
    batch_entry = items > 1;
    batch = items, height = h, width = w, shared_grid = 1;
    grid_h = knot_count(h, spacing);
    grid_w = knot_count(w, spacing);
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> pixel(0.0f, 1.0f), motion(-reach, reach);
    const size_t frames = frames_floats();
    src0.resize(frames);
    src1.resize(frames);
    for (size_t i = 0; i < frames; ++i) src0[i] = pixel(rng), src1[i] = pixel(rng);
    dst0.assign(frames, 0.0f);
    dst1.assign(frames, 0.0f);
    const int32_t motion_spacing = rough ? spacing : kMotionSpacing;
    const int32_t motion_h = knot_count(h, motion_spacing);
    const int32_t motion_w = knot_count(w, motion_spacing);
    std::vector<float> motion_y(size_t(motion_h) * size_t(motion_w)), motion_x(motion_y.size());
    for (size_t i = 0; i < motion_y.size(); ++i)
      motion_y[i] = motion(rng), motion_x[i] = motion(rng);
    if (motion_spacing == spacing) {
      disp_y = std::move(motion_y);
      disp_x = std::move(motion_x);
    } else {
      disp_y.resize(field_floats());
      disp_x.resize(disp_y.size());
      for (int32_t i = 0; i < grid_h; ++i)
        for (int32_t k = 0; k < grid_w; ++k) {
          const size_t at = size_t(i) * size_t(grid_w) + size_t(k);
          const double y = double(i) * spacing / motion_spacing;
          const double x = double(k) * spacing / motion_spacing;
          disp_y[at] = bilinear(motion_y, motion_h, motion_w, y, x);
          disp_x[at] = bilinear(motion_x, motion_h, motion_w, y, x);
        }
    }
    for (int32_t i = 0; i < grid_h; ++i) knots_y.push_back(float(i * spacing));
    for (int32_t i = 0; i < grid_w; ++i) knots_x.push_back(float(i * spacing));
  }

  // Knots `spacing` apart from pixel 0 to the first at or past pixel size - 1.
  static int32_t knot_count(int32_t size, int32_t spacing) {
    return (size - 1 + spacing - 1) / spacing + 1;
  }

  // The field at (y, x) in its knot units, held constant past its last knots.
  static float bilinear(const std::vector<float>& field, int32_t rows, int32_t cols, double y,
                        double x) {
    const int32_t i = std::min(int32_t(y), rows - 1), k = std::min(int32_t(x), cols - 1);
    const int32_t i1 = std::min(i + 1, rows - 1), k1 = std::min(k + 1, cols - 1);
    const double ty = std::min(y - i, 1.0), tx = std::min(x - k, 1.0);
    const auto at = [&](int32_t r, int32_t c) {
      return double(field[size_t(r) * size_t(cols) + size_t(c)]);
    };
    const double top = at(i, k) + (at(i, k1) - at(i, k)) * tx;
    const double bottom = at(i1, k) + (at(i1, k1) - at(i1, k)) * tx;
    return float(top + (bottom - top) * ty);
  }

  // One call of the library on the whole problem, into dst0 and dst1.
  int32_t warp(bool lanczos) {
    use_lanczos = lanczos ? 1 : 0;
    return symwarp_harness::call_warp(
        *this, symwarp_harness::arrays_of(*this, dst0.data(), dst1.data()));
  }
};

}  // namespace symwarp_bench

#endif
