// SPDX-License-Identifier: Apache-2.0
// The SIMD targets the vector row kernels are built for. Included before any
// Highway header by every file that compiles, lists or dispatches them, so
// that all of them see the same HWY_TARGETS.
#ifndef SYMWARP_WARP_SIMD_TARGETS_H
#define SYMWARP_WARP_SIMD_TARGETS_H

// The kernels keep vectors in arrays, which sizeless (scalable) vector types
// do not allow: Arm builds use NEON, not SVE.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128 | HWY_RVV)
#endif

#include <hwy/targets.h>

#endif
