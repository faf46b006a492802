// SPDX-License-Identifier: Apache-2.0
// Knot inversion: pixel position -> fractional knot coordinate along one axis.
#ifndef SYMWARP_GRID_KNOT_MAP_H
#define SYMWARP_GRID_KNOT_MAP_H

#include <cstdint>

namespace symwarp {

// Fills map[0..count) with the knot coordinate of pixel positions 0..count-1:
// 0 at or before the first knot, knot_count - 1 at or after the last, and
// interval + fraction in between. Any knot order and NaN are tolerated; reads
// only knots[0..knot_count). count <= 0 writes nothing; knot_count <= 1 gives
// all zeros.
void build_knot_map(float* map, int32_t count, const float* knots, int32_t knot_count);

}  // namespace symwarp

#endif
