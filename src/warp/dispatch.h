// Choice of the per-row kernel, made once per call before the parallel loop.
#ifndef SYMWARP_WARP_DISPATCH_H
#define SYMWARP_WARP_DISPATCH_H

#include "warp/warp_row.h"

namespace symwarp {

// The fastest row kernel this CPU supports for the chosen image sampler.
WarpRowFn select_warp_row(bool lanczos);

// Test hook, not exported: when set, select_warp_row returns the portable
// kernels. Lets tests compare the dispatched path with the reference in one
// process; the shipped library never sets it.
void force_portable_for_test(bool on);

}  // namespace symwarp

#endif
