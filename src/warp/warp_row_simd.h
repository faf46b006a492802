// SPDX-License-Identifier: Apache-2.0
// Vectorised row kernels (warp_row_simd.cpp), one per SIMD target Highway
// builds. dispatch.cpp decides when they serve.
#ifndef SYMWARP_WARP_WARP_ROW_SIMD_H
#define SYMWARP_WARP_WARP_ROW_SIMD_H

#include <cstdint>

#include "warp/warp_row.h"

namespace symwarp {

// The vector kernels index a frame with int32: larger frames are not theirs.
constexpr int64_t kSimdMaxFrameElements = INT32_MAX;

// The row kernel of the target Highway currently chooses: the best this CPU
// supports, or the one a test restricted it to. `bordered`: the kernel for
// border modes other than zeros.
WarpRowFn simd_warp_row(bool lanczos, bool bordered);

}  // namespace symwarp

#endif
