// SPDX-License-Identifier: Apache-2.0
// The per-row step of the warp, shared by the single and the batch call and
// by every instruction-set version of it.
#ifndef SYMWARP_WARP_WARP_ROW_H
#define SYMWARP_WARP_WARP_ROW_H

#include <cstdint>

#include "grid/field_sampler.h"
#include "kernels/border.h"

namespace symwarp {

// Everything a row needs that is fixed for the whole call. Read-only while
// the parallel loop runs.
struct WarpPlan {
  int64_t height;
  int64_t width;
  int64_t grid_h;
  int64_t grid_w;
  const float* row_map;        // height knot-row coordinates
  FieldColumns columns;        // the field sampler's column half, per image column
  const float* lanczos_table;  // null for cubic image sampling
  Border border;               // only the bordered kernels read it
  // The fractions of the displacement that frame 0 is moved back by and
  // frame 1 forward by: t and 1 - t, both 0.5 for the midpoint.
  float step0;
  float step1;
};

// One row of one item: the item's frames and fields, and the row within it.
// With row 0 and item 0's arrays it also stands for a whole call's arrays.
struct WarpRow {
  const float* src0;
  const float* src1;
  float* dst0;
  float* dst1;
  const float* disp_y;
  const float* disp_x;
  int64_t row;
};

// Writes row `row.row` of row.dst0 and row.dst1 (both item frames).
using WarpRowFn = void (*)(const WarpPlan& plan, const WarpRow& row);

// Portable versions: the reference every other version must match bit for bit.
void warp_row_cubic_portable(const WarpPlan& plan, const WarpRow& row);
void warp_row_lanczos_portable(const WarpPlan& plan, const WarpRow& row);
// The same with plan.border (not kZeros) where taps reach outside the frame.
void warp_row_cubic_bordered_portable(const WarpPlan& plan, const WarpRow& row);
void warp_row_lanczos_bordered_portable(const WarpPlan& plan, const WarpRow& row);

}  // namespace symwarp

#endif
