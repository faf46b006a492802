// SPDX-License-Identifier: Apache-2.0
#include "warp/warp_row.h"

#include "grid/field_sampler.h"
#include "kernels/border.h"
#include "kernels/cubic.h"
#include "kernels/lanczos.h"

namespace symwarp {
namespace {

// The two image samplers, one pixel at a time (image_taps-inl.h holds their
// vector forms).
struct CubicSampler {
  float operator()(const float* image, const WarpPlan& plan, float y, float x) const {
    return sample_image_cubic(image, plan.height, plan.width, y, x);
  }
};

// Reads plan.lanczos_table for each sample, so the plan must have been built for Lanczos; a cubic
// plan carries null there.
struct LanczosSampler {
  float operator()(const float* image, const WarpPlan& plan, float y, float x) const {
    return sample_image_lanczos(image, plan.height, plan.width, y, x, plan.lanczos_table);
  }
};

struct BorderedCubicSampler {
  float operator()(const float* image, const WarpPlan& plan, float y, float x) const {
    return sample_image_cubic_bordered(image, plan.height, plan.width, y, x, plan.border);
  }
};

struct BorderedLanczosSampler {
  float operator()(const float* image, const WarpPlan& plan, float y, float x) const {
    return sample_image_lanczos_bordered(image, plan.height, plan.width, y, x, plan.lanczos_table,
                                         plan.border);
  }
};

// The sampler is a template parameter, so one loop serves all four kernels and the choice between
// them is made outside the pixel loop.
template <class Sampler>
void warp_row(const WarpPlan& plan, const WarpRow& row) {
  const Sampler sample;
  const int64_t r = row.row;
  // The row half of the field lookup is the same for the whole row, so it is computed once; only
  // the column half changes with c.
  const FieldAxis rows = field_axis(plan.row_map[r], plan.grid_h);
  const float fr = static_cast<float>(r);
  // dst0 and dst1 point at the item's frame, not at the row: with width 640, row 2 starts at
  // element 1280. Different rows write disjoint ranges, which lets the caller run them in
  // parallel.
  float* out0 = row.dst0 + r * plan.width;
  float* out1 = row.dst1 + r * plan.width;
  for (int64_t c = 0; c < plan.width; ++c) {
    const FieldAxis cols = column_axis(plan.columns, c, plan.grid_w);
    const float dy = sample_field_axes(row.disp_y, plan.grid_w, rows, cols);
    const float dx = sample_field_axes(row.disp_x, plan.grid_w, rows, cols);
    const float fc = static_cast<float>(c);
    // One displacement moves the two frames in opposite directions. At r = 10, c = 20 with dy = 4,
    // dx = -2 and both steps 0.5, frame 0 is read at (8, 21) and frame 1 at (12, 19). The vector
    // kernels multiply first, then subtract or add; regrouping the arithmetic here could change
    // the rounding and break their bit-for-bit match.
    out0[c] = sample(row.src0, plan, fr - dy * plan.step0, fc - dx * plan.step0);
    out1[c] = sample(row.src1, plan, fr + dy * plan.step1, fc + dx * plan.step1);
  }
}

}  // namespace

void warp_row_cubic_portable(const WarpPlan& plan, const WarpRow& row) {
  warp_row<CubicSampler>(plan, row);
}

void warp_row_lanczos_portable(const WarpPlan& plan, const WarpRow& row) {
  warp_row<LanczosSampler>(plan, row);
}

// Reads plan.border for every sample but not plan.lanczos_table, which may be null.
void warp_row_cubic_bordered_portable(const WarpPlan& plan, const WarpRow& row) {
  warp_row<BorderedCubicSampler>(plan, row);
}

void warp_row_lanczos_bordered_portable(const WarpPlan& plan, const WarpRow& row) {
  warp_row<BorderedLanczosSampler>(plan, row);
}

}  // namespace symwarp
