// SPDX-License-Identifier: Apache-2.0
#include "grid/knot_map.h"

#include <cstring>

namespace symwarp {

void build_knot_map(float* map, int32_t count, const float* knots, int32_t knot_count) {
  if (count <= 0) return;
  if (knot_count <= 1) {
    // One knot: every pixel sits on it; its value is irrelevant (even NaN).
    std::memset(map, 0, sizeof(float) * static_cast<size_t>(count));
    return;
  }
  const int32_t last = knot_count - 1;
  const int32_t last_interval = knot_count - 2;
  const float first_knot = knots[0];
  const float last_knot = knots[last];
  const float last_coord = static_cast<float>(last);
  int32_t i = 0;  // carried: positions only grow, so the interval never moves back
  for (int32_t j = 0; j < count; ++j) {
    const float p = static_cast<float>(j);
    if (first_knot >= p) {
      map[j] = 0.0f;
      continue;
    }
    if (p >= last_knot) {
      map[j] = last_coord;
      continue;
    }
    // Strict test: a pixel exactly on knot i + 1 stays in interval i. Stops
    // at a NaN knot, like the one-at-a-time search it unrolls.
    while (last_interval - i >= 4) {
      if (!(p > knots[i + 1])) break;
      if (!(p > knots[i + 2])) { i += 1; break; }
      if (!(p > knots[i + 3])) { i += 2; break; }
      if (!(p > knots[i + 4])) { i += 3; break; }
      i += 4;
    }
    if (last_interval - i < 4) {
      while (i < last_interval && p > knots[i + 1]) ++i;
    }
    const float lo = knots[i];
    const float gap = knots[i + 1] - lo;
    const float base = static_cast<float>(i);
    if (gap < 1e-12f) {
      map[j] = base;
    } else {
      const float frac = (p - lo) / gap;
      map[j] = frac + base;
    }
  }
}

}  // namespace symwarp
