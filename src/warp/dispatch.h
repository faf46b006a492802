// SPDX-License-Identifier: Apache-2.0
// Choice of the per-row kernel, made once per call before the parallel loop.
#ifndef SYMWARP_WARP_DISPATCH_H
#define SYMWARP_WARP_DISPATCH_H

#include <cstdint>
#include <vector>

#include "warp/warp_row.h"

namespace symwarp {

// The row kernel for one call: the fastest this CPU supports for the chosen
// image sampler and a frame of `frame_elements` (height * width) elements;
// `bordered` for a border mode other than zeros (WarpPlan::border).
WarpRowFn select_warp_row(bool lanczos, int64_t frame_elements, bool bordered = false);

// Test hooks, not exported from the shared library; the library itself never
// calls them, so a shipped build always dispatches automatically.
//
// A kernel choice: kPortableTarget for the portable reference,
// kAutomaticTarget for the normal choice, or one SIMD target id from
// available_targets_for_test().
constexpr int64_t kPortableTarget = 0;
constexpr int64_t kAutomaticTarget = -1;

// Every kernel choice this build and this CPU can run, portable first.
std::vector<int64_t> available_targets_for_test();
// Makes select_warp_row return the given choice's kernels from now on.
void force_target_for_test(int64_t target);
// Printable name of a kernel choice ("portable", "AVX2", ...).
const char* target_name_for_test(int64_t target);
// Shorthand: force the portable kernels (true) or go back to automatic.
void force_portable_for_test(bool on);

}  // namespace symwarp

#endif
