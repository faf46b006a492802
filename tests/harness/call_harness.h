// SPDX-License-Identifier: Apache-2.0
// One warp call as tests, fuzzers and benchmarks describe and run it: sizes,
// flags and arrays, the entry point it goes through, running it, comparing
// two results bit for bit, taking one batch item, random inputs and a forced
// kernel choice. Header only and free of any test framework, so that every
// harness can use it; the inputs it fills calls with are in float_bits.h,
// special_values.h and knots.h beside it.
#ifndef SYMWARP_TESTS_HARNESS_CALL_HARNESS_H
#define SYMWARP_TESTS_HARNESS_CALL_HARNESS_H

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "float_bits.h"
#include "symwarp.h"
#include "symwarp_ext.h"
#include "warp/dispatch.h"

namespace symwarp_harness {

// n floats drawn uniformly from [lo, hi), the same for the same seed.
inline std::vector<float> random_floats(size_t n, uint32_t seed, float lo, float hi) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  std::vector<float> v(n);
  for (float& f : v) f = dist(rng);
  return v;
}

// Forces one kernel choice while it lives, then goes back to automatic.
class ForcedTarget {
 public:
  explicit ForcedTarget(int64_t target) { symwarp::force_target_for_test(target); }
  ~ForcedTarget() { symwarp::force_target_for_test(symwarp::kAutomaticTarget); }
  ForcedTarget(const ForcedTarget&) = delete;
  ForcedTarget& operator=(const ForcedTarget&) = delete;
};

// The sizes and flags of a call and the entry point it goes through.
struct WarpShape {
  bool batch_entry = false;  // fused_symmetric_warp_batch, else fused_symmetric_warp
  int32_t batch = 1, height = 0, width = 0, grid_h = 0, grid_w = 0;
  int32_t use_lanczos = 0, shared_grid = 1;
  // Anything but zeros and the midpoint goes through symwarp_ext_warp_batch.
  int32_t border = SYMWARP_BORDER_ZEROS;
  float time = 0.5f;
  bool extended() const { return border != SYMWARP_BORDER_ZEROS || time != 0.5f; }

  size_t frame_floats() const { return size_t(height) * size_t(width); }
  size_t field_floats() const { return size_t(grid_h) * size_t(grid_w); }
  // Every item's frames, and every field pair the call reads (the single
  // entry and a shared grid read one).
  size_t frames_floats() const { return size_t(batch) * frame_floats(); }
  size_t fields_floats() const {
    return batch_entry && shared_grid == 0 ? size_t(batch) * field_floats() : field_floats();
  }
};

// The shape in a failure message: "batch 3x5x7 grid 2x4 lanczos 1 shared 0
// border 0 time 0.5".
inline std::string describe(const WarpShape& s) {
  return std::string(s.batch_entry ? "batch " : "single ") + std::to_string(s.batch) + "x" +
         std::to_string(s.height) + "x" + std::to_string(s.width) + " grid " +
         std::to_string(s.grid_h) + "x" + std::to_string(s.grid_w) + " lanczos " +
         std::to_string(s.use_lanczos) + " shared " + std::to_string(s.shared_grid) +
         " border " + std::to_string(s.border) + " time " + std::to_string(s.time);
}

// A call's inputs: frames and fields of every item, and the knots.
struct WarpCall : WarpShape {
  std::vector<float> src0, src1, disp_y, disp_x, knots_y, knots_x;
};

// Fills the frames of `c` with random floats in [-1, 1) from seeds `seed`
// and seed + 1, its fields with random floats in [-reach, reach) from seeds
// seed + 2 and seed + 3, sized from its shape; the knots are left alone.
inline void fill_random(WarpCall& c, uint32_t seed, float reach) {
  c.src0 = random_floats(c.frames_floats(), seed, -1, 1);
  c.src1 = random_floats(c.frames_floats(), seed + 1, -1, 1);
  c.disp_y = random_floats(c.fields_floats(), seed + 2, -reach, reach);
  c.disp_x = random_floats(c.fields_floats(), seed + 3, -reach, reach);
}

// The eight arrays of a call in parameter order. The outputs are written
// through kDst0 and kDst1, which must point to writable memory.
enum Array { kSrc0, kSrc1, kDst0, kDst1, kDispY, kDispX, kKnotsY, kKnotsX, kArrayCount };
using WarpArrays = std::array<const float*, kArrayCount>;

inline WarpArrays arrays_of(const WarpCall& c, float* dst0, float* dst1) {
  return {c.src0.data(),   c.src1.data(),   dst0,           dst1,
          c.disp_y.data(), c.disp_x.data(), c.knots_y.data(), c.knots_x.data()};
}

// Calls the entry point `shape` names with its sizes and flags on `a`.
inline int32_t call_warp(const WarpShape& shape, const WarpArrays& a) {
  float* dst0 = const_cast<float*>(a[kDst0]);
  float* dst1 = const_cast<float*>(a[kDst1]);
  const WarpShape& s = shape;
  if (s.extended())
    return symwarp_ext_warp_batch(a[kSrc0], a[kSrc1], dst0, dst1, a[kDispY], a[kDispX], s.batch,
                                  s.height, s.width, s.grid_h, s.grid_w, a[kKnotsY], a[kKnotsX],
                                  s.use_lanczos, s.batch_entry ? s.shared_grid : 1, s.border,
                                  s.time);
  if (s.batch_entry)
    return fused_symmetric_warp_batch(a[kSrc0], a[kSrc1], dst0, dst1, a[kDispY], a[kDispX],
                                      s.batch, s.height, s.width, s.grid_h, s.grid_w,
                                      a[kKnotsY], a[kKnotsX], s.use_lanczos, s.shared_grid);
  return fused_symmetric_warp(a[kSrc0], a[kSrc1], dst0, dst1, a[kDispY], a[kDispX], s.height,
                              s.width, s.grid_h, s.grid_w, a[kKnotsY], a[kKnotsX],
                              s.use_lanczos);
}

struct WarpResult {
  int32_t status;
  std::vector<float> dst0, dst1;
};

// Runs `c` into fresh outputs filled with fill0 and fill1 beforehand; the
// outputs are sized from c's sizes, so those must be valid.
inline WarpResult run(const WarpCall& c, float fill0 = -7.0f, float fill1 = -7.0f) {
  WarpResult r{-1, std::vector<float>(c.frames_floats(), fill0),
               std::vector<float>(c.frames_floats(), fill1)};
  r.status = call_warp(c, arrays_of(c, r.dst0.data(), r.dst1.data()));
  return r;
}

// "" when `got` has the status of `want` and the bits of both its outputs,
// else the first difference (status, then dst0, then dst1).
inline std::string bit_difference(const WarpResult& got, const WarpResult& want) {
  if (got.status != want.status)
    return "status " + std::to_string(got.status) + " instead of " + std::to_string(want.status);
  const std::string dst0 = bit_difference(got.dst0, want.dst0, "dst0");
  return dst0.empty() ? bit_difference(got.dst1, want.dst1, "dst1") : dst0;
}

inline bool same_bits(const WarpResult& a, const WarpResult& b) {
  return bit_difference(a, b).empty();
}

// Item n of a batch call as a single call on that item alone.
inline WarpCall item_of(const WarpCall& c, int32_t n) {
  WarpCall one;
  static_cast<WarpShape&>(one) = c;
  one.batch_entry = false;
  one.batch = 1;
  one.shared_grid = 1;
  const size_t frame = c.frame_floats(), field = c.field_floats();
  const bool own_fields = c.batch_entry && c.shared_grid == 0;
  const size_t f0 = size_t(n) * frame, g0 = own_fields ? size_t(n) * field : 0;
  one.src0.assign(c.src0.begin() + f0, c.src0.begin() + f0 + frame);
  one.src1.assign(c.src1.begin() + f0, c.src1.begin() + f0 + frame);
  one.disp_y.assign(c.disp_y.begin() + g0, c.disp_y.begin() + g0 + field);
  one.disp_x.assign(c.disp_x.begin() + g0, c.disp_x.begin() + g0 + field);
  one.knots_y = c.knots_y;
  one.knots_x = c.knots_x;
  return one;
}

}  // namespace symwarp_harness

#endif
