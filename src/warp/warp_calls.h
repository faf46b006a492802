// SPDX-License-Identifier: Apache-2.0
// The checked warp call behind both exported entry points and the extension
// library's (ext.cpp), with the options only the extension exposes.
#ifndef SYMWARP_WARP_WARP_CALLS_H
#define SYMWARP_WARP_WARP_CALLS_H

#include <cstdint>

#include "kernels/border.h"

namespace symwarp {

struct WarpOptions {
  Border border = Border::kZeros;
  // Frame 0 is sampled at p - time * d, frame 1 at p + (1 - time) * d.
  float time = 0.5f;
};

// True for a border mode of Border and a time in [0, 1] (not NaN).
bool valid_options(int32_t border, float time);

// fused_symmetric_warp_batch with `options`, which must be valid: the same
// checks (sizes, then pointers), status 1 on any failure.
int32_t warp_batch_checked(const float* src0, const float* src1, float* dst0, float* dst1,
                           const float* disp_y, const float* disp_x, int32_t batch,
                           int32_t height, int32_t width, int32_t grid_h, int32_t grid_w,
                           const float* knots_y, const float* knots_x, bool lanczos,
                           bool shared_grid, const WarpOptions& options);

}  // namespace symwarp

#endif
