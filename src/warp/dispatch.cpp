#include "warp/dispatch.h"

#include <atomic>

namespace symwarp {
namespace {
std::atomic<bool> g_force_portable{false};
}

void force_portable_for_test(bool on) { g_force_portable.store(on, std::memory_order_relaxed); }

WarpRowFn select_warp_row(bool lanczos) {
  (void)g_force_portable;
  return lanczos ? warp_row_lanczos_portable : warp_row_cubic_portable;
}

}  // namespace symwarp
