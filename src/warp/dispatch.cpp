#include "warp/dispatch.h"

#include <atomic>

#if SYMWARP_HAVE_SIMD
#include "warp/warp_row_simd.h"
#endif

namespace symwarp {
namespace {
std::atomic<int64_t> g_forced{kAutomaticTarget};
}

WarpRowFn select_warp_row(bool lanczos) {
  const WarpRowFn portable = lanczos ? warp_row_lanczos_portable : warp_row_cubic_portable;
#if SYMWARP_HAVE_SIMD
  const int64_t forced = g_forced.load(std::memory_order_relaxed);
  if (forced == kPortableTarget) return portable;
  const WarpRowFn simd = simd_warp_row(lanczos);
  // Without vector units the portable kernels serve, unless a test asks.
  if (forced == kAutomaticTarget && simd_is_scalar_fallback(simd)) return portable;
  return simd;
#else
  return portable;
#endif
}

std::vector<int64_t> available_targets_for_test() {
  std::vector<int64_t> targets{kPortableTarget};
#if SYMWARP_HAVE_SIMD
  // A forced target hides the others from Highway: list them unforced.
  const int64_t forced = g_forced.load(std::memory_order_relaxed);
  const bool restricted = forced != kAutomaticTarget && forced != kPortableTarget;
  if (restricted) restrict_simd_target(0);
  for (int64_t target : simd_targets()) targets.push_back(target);
  if (restricted) restrict_simd_target(forced);
#endif
  return targets;
}

void force_target_for_test(int64_t target) {
  g_forced.store(target, std::memory_order_relaxed);
#if SYMWARP_HAVE_SIMD
  const bool simd = target != kAutomaticTarget && target != kPortableTarget;
  restrict_simd_target(simd ? target : 0);
#endif
}

const char* target_name_for_test(int64_t target) {
  if (target == kPortableTarget) return "portable";
  if (target == kAutomaticTarget) return "automatic";
#if SYMWARP_HAVE_SIMD
  return simd_target_name(target);
#else
  return "?";
#endif
}

void force_portable_for_test(bool on) {
  force_target_for_test(on ? kPortableTarget : kAutomaticTarget);
}

}  // namespace symwarp
