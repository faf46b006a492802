// Helpers shared by the hardening tests: a forced kernel choice and random
// frames.
#ifndef SYMWARP_TESTS_HARDENING_UTIL_H
#define SYMWARP_TESTS_HARDENING_UTIL_H

#include <cstdint>
#include <random>
#include <vector>

#include "warp/dispatch.h"

namespace symwarp_test {

// Forces one kernel choice while it lives, then goes back to automatic.
class ForcedTarget {
 public:
  explicit ForcedTarget(int64_t target) { symwarp::force_target_for_test(target); }
  ~ForcedTarget() { symwarp::force_target_for_test(symwarp::kAutomaticTarget); }
  ForcedTarget(const ForcedTarget&) = delete;
  ForcedTarget& operator=(const ForcedTarget&) = delete;
};

// n floats drawn uniformly from [lo, hi), the same for the same seed.
inline std::vector<float> random_floats(size_t n, uint32_t seed, float lo, float hi) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  std::vector<float> v(n);
  for (float& f : v) f = dist(rng);
  return v;
}

}  // namespace symwarp_test

#endif
