// SPDX-License-Identifier: Apache-2.0
#include "kernels/lanczos.h"

namespace symwarp {

float lanczos_kernel(float d) {
  if (d < 1e-6f) return 1.0f;
  if (d >= 3.0f) return 0.0f;
  const float f = d * 3.14159265358979f;  // rounds to the float nearest pi
  const float g = f / 3.0f;
  const float a = std::sin(g) / g;
  const float b = std::sin(f) / f;
  return a * b;
}

void build_lanczos_table(float* table, int32_t resolution) {
  if (resolution < 0) return;
  const float r = static_cast<float>(resolution);
  // With a power-of-two resolution every fraction and distance is exact, so
  // row resolution - i is row i mirrored (same distances): the kernel, two
  // sines per entry, runs for the first three columns only.
  const bool mirrored =
      resolution > 0 && (resolution & (resolution - 1)) == 0 && resolution <= (1 << 22);
  const int computed = mirrored ? kLanczosTaps / 2 : kLanczosTaps;
  for (int32_t i = 0; i <= resolution; ++i) {
    const float t = static_cast<float>(i) / r;
    for (int k = 0; k < computed; ++k) {
      const float d = std::fabs(t - static_cast<float>(k - 2));
      table[static_cast<int64_t>(i) * kLanczosTaps + k] = lanczos_kernel(d);
    }
  }
  if (!mirrored) return;
  for (int32_t i = 0; i <= resolution; ++i)
    for (int k = computed; k < kLanczosTaps; ++k)
      table[static_cast<int64_t>(i) * kLanczosTaps + k] =
          table[static_cast<int64_t>(resolution - i) * kLanczosTaps + (kLanczosTaps - 1 - k)];
}

}  // namespace symwarp
