#include "warp/dispatch.h"

#include <atomic>

namespace symwarp {
namespace {
std::atomic<int64_t> g_forced{kAutomaticTarget};
}

std::vector<int64_t> available_targets_for_test() { return {kPortableTarget}; }

void force_target_for_test(int64_t target) { g_forced.store(target, std::memory_order_relaxed); }

const char* target_name_for_test(int64_t target) {
  return target == kPortableTarget ? "portable" : target == kAutomaticTarget ? "automatic" : "?";
}

void force_portable_for_test(bool on) { force_target_for_test(on ? kPortableTarget : kAutomaticTarget); }

WarpRowFn select_warp_row(bool lanczos) {
  return lanczos ? warp_row_lanczos_portable : warp_row_cubic_portable;
}

}  // namespace symwarp
