// SPDX-License-Identifier: Apache-2.0
// build_knot_map alone: any count and knots from the input. Checks that it
// writes exactly map[0..count), that every entry lies in [0, knot_count - 1]
// or is NaN, that finite non-decreasing knots give non-decreasing entries, and
// that the blocked, carried search gives the bits of a fresh one-knot-at-a-time
// search per pixel.
#include <cmath>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "grid/knot_map.h"

namespace {

using symwarp_harness::bits;
using symwarp_fuzz::fail;

constexpr int32_t kMaxCount = 2048;
constexpr int32_t kMaxKnots = 64;

// The map entry of pixel j, searched from the first interval.
float reference_entry(int32_t j, const std::vector<float>& knots) {
  const int32_t knot_count = static_cast<int32_t>(knots.size());
  if (knot_count <= 1) return 0.0f;
  const int32_t last = knot_count - 1;
  const float p = static_cast<float>(j);
  if (knots[0] >= p) return 0.0f;
  if (p >= knots[last]) return static_cast<float>(last);
  int32_t i = 0;
  while (i < knot_count - 2 && p > knots[i + 1]) ++i;
  const float gap = knots[i + 1] - knots[i];
  if (gap < 1e-12f) return static_cast<float>(i);
  return (p - knots[i]) / gap + static_cast<float>(i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int32_t count = in.ConsumeIntegralInRange<int32_t>(-2, kMaxCount);
  const int32_t knot_count = in.ConsumeIntegralInRange<int32_t>(1, kMaxKnots);
  const bool ordered = in.ConsumeBool();
  std::vector<float> knots(knot_count);
  float at = symwarp_fuzz::take_float(in, static_cast<float>(kMaxCount));
  for (float& k : knots) {
    if (ordered) {  // non-decreasing, possibly with repeats and non-finite steps
      k = at;
      at = at + std::fabs(symwarp_fuzz::take_float(in, 64.0f));
    } else {
      k = symwarp_fuzz::take_float(in, static_cast<float>(kMaxCount));
    }
  }

  // Exactly count floats (ASan bounds them); one sentinel when count <= 0.
  constexpr uint32_t kSentinel = 0x7fa5a5a5u;
  std::vector<float> map(count > 0 ? count : 1, symwarp_harness::from_bits(kSentinel));
  symwarp::build_knot_map(map.data(), count, knots.data(), knot_count);
  if (count <= 0) {
    if (bits(map[0]) != kSentinel) fail("count <= 0 wrote an entry");
    return 0;
  }

  bool finite = true;
  for (float k : knots) finite = finite && std::isfinite(k);
  const float last = static_cast<float>(knot_count - 1);
  for (int32_t j = 0; j < count; ++j) {
    const float m = map[j];
    if (!std::isnan(m) && !(m >= 0.0f && m <= last)) fail("entry outside [0, knot_count - 1]");
    if (finite && std::isnan(m)) fail("NaN entry from finite knots");
    if (bits(m) != bits(reference_entry(j, knots))) fail("entry differs from the simple search");
    if (ordered && finite && j > 0 && m < map[j - 1]) fail("entries decrease for ordered knots");
  }
  return 0;
}
