// SPDX-License-Identifier: Apache-2.0
// The two exported entry points: argument checks, per-call scratch, and the
// one parallel loop over the rows of every item.
#include <cstdint>

#include "symwarp.h"
#include "warp/call_scratch.h"
#include "warp/dispatch.h"
#include "warp/warp_calls.h"
#include "warp/warp_row.h"

namespace symwarp {
namespace {

// The caller's arrays: `first` holds the frames and fields of item 0.
bool all_present(const WarpRow& first, const float* knots_y, const float* knots_x) {
  return first.src0 && first.src1 && first.dst0 && first.dst1 && first.disp_y && first.disp_x &&
         knots_y && knots_x;
}

// Sizes and pointers already checked. Every failure happens before the first
// output write.
int32_t warp_items(const WarpRow& first, const float* knots_y, const float* knots_x,
                   int64_t batch, int32_t height, int32_t width, int32_t grid_h, int32_t grid_w,
                   bool lanczos, bool shared_grid, const WarpOptions& options) {
  // Released when the call returns, on either path.
  CallScratch scratch;
  if (!scratch.build(height, width, knots_y, grid_h, knots_x, grid_w, lanczos))
    return SYMWARP_ERROR;

  // t and 1 - t; at the midpoint both are 0.5, the default's own factor.
  const WarpPlan plan{height, width, grid_h, grid_w,
                      scratch.row_map(), scratch.columns(), scratch.lanczos_table(),
                      options.border, options.time, 1.0f - options.time};
  // 64-bit throughout (the plan's sizes are): frames above 2^31 elements and
  // batch * height above 2^31 rows are warped, not refused.
  const int64_t frame_size = plan.height * plan.width;
  const WarpRowFn warp_row =
      select_warp_row(lanczos, frame_size, options.border != Border::kZeros);
  const int64_t field_stride = shared_grid ? 0 : plan.grid_h * plan.grid_w;
  const int64_t total_rows = batch * height;

#pragma omp parallel for schedule(static)
  for (int64_t k = 0; k < total_rows; ++k) {
    const int64_t n = k / height;
    const int64_t frame = n * frame_size;
    const int64_t field = n * field_stride;
    const WarpRow row{first.src0 + frame,   first.src1 + frame,   first.dst0 + frame,
                      first.dst1 + frame,   first.disp_y + field, first.disp_x + field,
                      k - n * height};
    warp_row(plan, row);
  }
  return SYMWARP_OK;
}

}  // namespace

bool valid_options(int32_t border, float time) {
  // Written so that a NaN time fails.
  return border >= 0 && border < kBorderModes && time >= 0.0f && time <= 1.0f;
}

int32_t warp_batch_checked(const float* src0, const float* src1, float* dst0, float* dst1,
                           const float* disp_y, const float* disp_x, int32_t batch,
                           int32_t height, int32_t width, int32_t grid_h, int32_t grid_w,
                           const float* knots_y, const float* knots_x, bool lanczos,
                           bool shared_grid, const WarpOptions& options) {
  if (batch <= 0 || height <= 0 || width <= 0 || grid_h <= 0 || grid_w <= 0) return SYMWARP_ERROR;
  const WarpRow first{src0, src1, dst0, dst1, disp_y, disp_x, 0};
  if (!all_present(first, knots_y, knots_x)) return SYMWARP_ERROR;
  return warp_items(first, knots_y, knots_x, batch, height, width, grid_h, grid_w, lanczos,
                    shared_grid, options);
}

}  // namespace symwarp

extern "C" {

SYMWARP_API int32_t fused_symmetric_warp(const float* src0, const float* src1, float* dst0,
                                         float* dst1, const float* disp_y, const float* disp_x,
                                         int32_t height, int32_t width, int32_t grid_h,
                                         int32_t grid_w, const float* knots_y,
                                         const float* knots_x, int32_t use_lanczos) {
  return symwarp::warp_batch_checked(src0, src1, dst0, dst1, disp_y, disp_x, 1, height, width,
                                     grid_h, grid_w, knots_y, knots_x, use_lanczos != 0, true,
                                     symwarp::WarpOptions{});
}

SYMWARP_API int32_t fused_symmetric_warp_batch(const float* src0, const float* src1, float* dst0,
                                               float* dst1, const float* disp_y,
                                               const float* disp_x, int32_t batch, int32_t height,
                                               int32_t width, int32_t grid_h, int32_t grid_w,
                                               const float* knots_y, const float* knots_x,
                                               int32_t use_lanczos, int32_t shared_grid) {
  return symwarp::warp_batch_checked(src0, src1, dst0, dst1, disp_y, disp_x, batch, height,
                                     width, grid_h, grid_w, knots_y, knots_x, use_lanczos != 0,
                                     shared_grid != 0, symwarp::WarpOptions{});
}

}  // extern "C"
