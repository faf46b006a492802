// Vectorised row kernels (warp_row_simd.cc), one per SIMD target Highway
// builds; the caller picks one per call.
#ifndef SYMWARP_WARP_WARP_ROW_SIMD_H
#define SYMWARP_WARP_WARP_ROW_SIMD_H

#include <cstdint>
#include <vector>

#include "warp/warp_row.h"

namespace symwarp {

// The row kernel of the best target this CPU supports (or of the target
// Highway is currently restricted to).
WarpRowFn simd_warp_row(bool lanczos);

// True for Highway's one-lane and emulated targets, which are no faster than
// the portable kernels.
bool simd_is_scalar_fallback(WarpRowFn fn);

// Every compiled target this CPU supports, as Highway target bits.
std::vector<int64_t> simd_targets();

// Restricts dispatch to one target (a bit from simd_targets()), or lifts the
// restriction (0).
void restrict_simd_target(int64_t target);

// Printable name of a target bit.
const char* simd_target_name(int64_t target);

}  // namespace symwarp

#endif
