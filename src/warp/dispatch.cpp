// SPDX-License-Identifier: Apache-2.0
// The one place that decides which row kernel runs: portable or vector, and
// for vector, which SIMD target (Highway's choice unless a test forces one).
#include "warp/dispatch.h"

#include <atomic>

#if SYMWARP_HAVE_SIMD
#include "warp/simd_targets.h"  // first Highway header: the kernels' targets
#include "warp/warp_row_simd.h"
#endif

namespace symwarp {
namespace {

std::atomic<int64_t> g_forced{kAutomaticTarget};

#if SYMWARP_HAVE_SIMD
// Highway's one-lane and emulated targets, no faster than the portable kernels.
constexpr int64_t kScalarTargets = HWY_SCALAR | HWY_EMU128;

// The target Highway dispatches to: the best (lowest) bit of the compiled
// targets this CPU supports, or 0 when there is none.
int64_t chosen_simd_target() {
  const int64_t targets = hwy::SupportedTargets() & HWY_TARGETS;
  return targets & -targets;
}

// Restricts Highway to one target bit, or lifts the restriction (0).
void restrict_simd_target(int64_t target) {
  hwy::SetSupportedTargetsForTest(target);
  hwy::GetChosenTarget().Update(hwy::SupportedTargets());
}
#endif

}  // namespace

WarpRowFn select_warp_row(bool lanczos, int64_t frame_elements, bool bordered) {
  const WarpRowFn portable =
      bordered ? (lanczos ? warp_row_lanczos_bordered_portable : warp_row_cubic_bordered_portable)
               : (lanczos ? warp_row_lanczos_portable : warp_row_cubic_portable);
#if SYMWARP_HAVE_SIMD
  const int64_t forced = g_forced.load(std::memory_order_relaxed);
  if (forced == kPortableTarget || frame_elements > kSimdMaxFrameElements) return portable;
  // Without vector units the portable kernels serve, unless a test asks.
  if (forced == kAutomaticTarget && (chosen_simd_target() & ~kScalarTargets) == 0) return portable;
  return simd_warp_row(lanczos, bordered);
#else
  (void)frame_elements;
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
  for (int64_t target : hwy::SupportedAndGeneratedTargets()) targets.push_back(target);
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
  return hwy::TargetName(target);
#else
  return "?";
#endif
}

void force_portable_for_test(bool on) {
  force_target_for_test(on ? kPortableTarget : kAutomaticTarget);
}

}  // namespace symwarp
