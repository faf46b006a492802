// SPDX-License-Identifier: Apache-2.0
// Every array of a call (frames, outputs, fields, knots) flush against an
// unmapped page, after its end or before its start, on every kernel choice,
// while displacements push the taps across each edge and corner of the
// frame: by less than a tap, by exactly the kernel's reach, far beyond.
// A read or write one element too far faults; the results must also carry
// the portable kernels' bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "call_harness.h"
#include "special_values.h"
#include "symwarp.h"
#include "test_util.h"
#include "warp/dispatch.h"

namespace {

using symwarp_harness::bit_difference;
using symwarp_harness::bits;
using symwarp_harness::ForcedTarget;
using symwarp_harness::kInf;
using symwarp_harness::kNaN;
using symwarp_harness::random_floats;
using symwarp_harness::WarpCall;
using symwarp_harness::WarpResult;
using symwarp_harness::WarpShape;
using symwarp_test::GuardedFloats;

// The inputs of every test: a per-item batch call (items with a field pair
// each), which the entry points see as one batch call (per-item or shared
// fields) or as one single call per item.

enum class Entry { kSingle, kBatchPerItem, kBatchShared };
const char* entry_name(Entry e) {
  return e == Entry::kSingle ? "single" : e == Entry::kBatchPerItem ? "batch" : "batch shared";
}

// One call on guarded copies of items [first, first + items) and of the
// fields starting at item `field_item` (one pair when shared, else one per
// item); returns its status and both output frames of every item of it.
WarpResult guarded_call(const WarpCall& in, Entry entry, int32_t lanczos,
                        GuardedFloats::Side side, int32_t first, int32_t items,
                        int32_t field_item) {
  WarpShape call = in;
  call.batch_entry = entry != Entry::kSingle;
  call.batch = items;
  call.use_lanczos = lanczos;
  call.shared_grid = entry == Entry::kBatchShared ? 1 : 0;
  const size_t f0 = first * in.frame_floats(), frames = call.frames_floats();
  const size_t g0 = field_item * in.field_floats(), fields = call.fields_floats();
  GuardedFloats s0(in.src0.data() + f0, frames, side), s1(in.src1.data() + f0, frames, side),
      d0(nullptr, frames, side), d1(nullptr, frames, side),
      dy(in.disp_y.data() + g0, fields, side), dx(in.disp_x.data() + g0, fields, side),
      ky(in.knots_y, side), kx(in.knots_x, side);
  const int32_t status = symwarp_harness::call_warp(
      call, {s0.data(), s1.data(), d0.data(), d1.data(), dy.data(), dx.data(), ky.data(),
             kx.data()});
  return {status, d0.to_vector(), d1.to_vector()};
}

// Every item warped with its own field pair: by one per-item batch call, by
// one single call per item, or by one shared-field batch call per item that
// also carries a neighbouring item. The status is the first failing call's.
WarpResult run(const WarpCall& in, Entry entry, int32_t lanczos, GuardedFloats::Side side) {
  if (entry == Entry::kBatchPerItem) return guarded_call(in, entry, lanczos, side, 0, in.batch, 0);
  WarpResult out{SYMWARP_OK, std::vector<float>(in.src0.size()),
                 std::vector<float>(in.src0.size())};
  for (int32_t n = 0; n < in.batch; ++n) {
    const int32_t first = entry == Entry::kSingle ? n : std::min(n, in.batch - 2);
    const int32_t items = entry == Entry::kSingle ? 1 : 2;
    const WarpResult got = guarded_call(in, entry, lanczos, side, first, items, n);
    if (out.status == SYMWARP_OK) out.status = got.status;
    const size_t at = (n - first) * in.frame_floats();
    std::copy(got.dst0.begin() + at, got.dst0.begin() + at + in.frame_floats(),
              out.dst0.begin() + n * in.frame_floats());
    std::copy(got.dst1.begin() + at, got.dst1.begin() + at + in.frame_floats(),
              out.dst1.begin() + n * in.frame_floats());
  }
  return out;
}

// Runs the given entries with both samplers, both guard sides and every
// kernel choice. Every result must equal the portable per-item batch result,
// which must succeed and is returned for each sampler.
std::vector<WarpResult> check_everywhere(const WarpCall& in, std::initializer_list<Entry> entries) {
  symwarp_test::ThreadCount team(2);
  std::vector<WarpResult> portable;
  for (int32_t lanczos : {0, 1}) {
    {
      ForcedTarget forced(symwarp::kPortableTarget);
      portable.push_back(run(in, Entry::kBatchPerItem, lanczos, GuardedFloats::kEnd));
      EXPECT_EQ(portable.back().status, SYMWARP_OK) << (lanczos ? "lanczos" : "cubic");
    }
    for (Entry entry : entries)
      for (int64_t target : symwarp::available_targets_for_test())
        for (auto side : {GuardedFloats::kEnd, GuardedFloats::kStart}) {
          SCOPED_TRACE(testing::Message()
                       << symwarp::target_name_for_test(target) << ", " << entry_name(entry)
                       << (lanczos ? ", lanczos" : ", cubic")
                       << (side == GuardedFloats::kEnd ? ", guard after" : ", guard before"));
          ForcedTarget forced(target);
          EXPECT_EQ(bit_difference(run(in, entry, lanczos, side), portable.back()), "");
        }
  }
  return portable;
}

// Frame shapes: one row, one column, widths on and off multiples of 4, 8, 16.
struct Shape {
  int32_t height, width;
};
const Shape kShapes[] = {{5, 1}, {1, 8}, {5, 3}, {2, 4}, {5, 12}, {4, 16},
                         {5, 17}, {3, 24}, {5, 33}};

// Sizes of a per-item batch call; the arrays are filled in by the caller.
WarpCall per_item_call(int32_t items, const Shape& shape, int32_t grid_h, int32_t grid_w) {
  WarpCall in;
  in.batch_entry = true;
  in.batch = items, in.height = shape.height, in.width = shape.width;
  in.grid_h = grid_h, in.grid_w = grid_w, in.shared_grid = 0;
  return in;
}

// Half displacements along an axis of `size` pixels. The cubic taps of
// position p are floor(p) - 1 .. floor(p) + 2, the Lanczos taps floor(p) - 2
// .. floor(p) + 3: a half shift of 2 or 3 puts the edge pixel's outermost tap
// exactly on the far side of the frame, size + 3 takes every tap out.
std::vector<float> half_shifts(int32_t size) {
  const float L = static_cast<float>(size);
  std::vector<float> h = {0.0f, kNaN};
  for (float v : {0.25f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 3.5f, 4.0f, L - 1, L + 1, L + 2, L + 3,
                  1e6f, 3e9f, kInf}) {
    h.push_back(v);
    h.push_back(-v);
  }
  return h;
}

struct Shift {
  float hy, hx;
};

// One item per shift, on a one-knot grid: the cubic field weights there are
// exactly (0, 1, 0, 0), so every pixel of an item moves by exactly its shift.
WarpCall uniform_shifts(const Shape& shape, const std::vector<Shift>& shifts) {
  WarpCall in = per_item_call(int32_t(shifts.size()), shape, 1, 1);
  for (const Shift& s : shifts) {
    in.disp_y.push_back(s.hy * 2.0f);
    in.disp_x.push_back(s.hx * 2.0f);
  }
  in.src0 = random_floats(in.frames_floats(), 1, -1, 1);
  in.src1 = random_floats(in.frames_floats(), 2, -1, 1);
  in.knots_y = {0.0f};
  in.knots_x = {0.0f};
  return in;
}

TEST(GuardPages, EveryPairOfShiftsInOneBatch) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(testing::Message() << shape.height << "x" << shape.width);
    std::vector<Shift> shifts;
    for (float hy : half_shifts(shape.height))
      for (float hx : half_shifts(shape.width)) shifts.push_back({hy, hx});
    const WarpCall in = uniform_shifts(shape, shifts);
    const std::vector<WarpResult> portable = check_everywhere(in, {Entry::kBatchPerItem});

    // Both outputs are all +0.0 where every tap of every sample lies outside.
    for (const WarpResult& out : portable)
      for (size_t n = 0; n < shifts.size(); ++n) {
        const Shift& s = shifts[n];
        if (!(std::isnan(s.hy) || std::isnan(s.hx) || std::fabs(s.hy) >= shape.height + 3 ||
              std::fabs(s.hx) >= shape.width + 3))
          continue;
        for (size_t i = n * in.frame_floats(); i < (n + 1) * in.frame_floats(); ++i)
          ASSERT_TRUE(bits(out.dst0[i]) == 0 && bits(out.dst1[i]) == 0)
              << "shift " << s.hy << ", " << s.hx << " element " << i;
      }
  }
}

// The single call and the shared-field batch call differ from the per-item
// batch call only in where each item's arrays start: a few shapes, and shifts
// toward all four corners by less than a tap, by the kernels' reach and far
// beyond, are enough for them.
TEST(GuardPages, CornerShiftsThroughSingleAndSharedCalls) {
  for (const Shape& shape : {Shape{5, 1}, Shape{1, 8}, Shape{5, 17}, Shape{3, 24}}) {
    SCOPED_TRACE(testing::Message() << shape.height << "x" << shape.width);
    std::vector<Shift> shifts = {{kNaN, 1.0f}};
    for (float v : {0.25f, 2.0f, 3.0f, 3e9f})
      for (float sy : {1.0f, -1.0f})
        for (float sx : {1.0f, -1.0f}) shifts.push_back({sy * v, sx * v});
    for (float sy : {1.0f, -1.0f})
      for (float sx : {1.0f, -1.0f})
        shifts.push_back({sy * (shape.height + 2.0f), sx * (shape.width + 2.0f)});
    check_everywhere(uniform_shifts(shape, shifts), {Entry::kSingle, Entry::kBatchShared});
  }
}

// Uneven knots reaching past the frame and fields that differ from knot to
// knot: field taps clamp at the grid's edges while image taps cross the
// frame's, with sprinkled non-finite and huge displacements.
TEST(GuardPages, VaryingFieldsOnUnevenKnots) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(testing::Message() << shape.height << "x" << shape.width);
    WarpCall in = per_item_call(3, shape, 3, 4);
    const float reach = 2.0f * static_cast<float>(std::max(shape.height, shape.width)) + 8.0f;
    in.disp_y = random_floats(in.fields_floats(), 3, -reach, reach);
    in.disp_x = random_floats(in.fields_floats(), 4, -reach, reach);
    in.disp_y[1] = kNaN;
    in.disp_x[6] = -kInf;
    in.disp_y[13] = 3e9f;
    in.disp_x[20] = -2147483648.0f;
    in.src0 = random_floats(in.frames_floats(), 5, -1, 1);
    in.src1 = random_floats(in.frames_floats(), 6, -1, 1);
    const float h = static_cast<float>(shape.height), w = static_cast<float>(shape.width);
    in.knots_y = {-1.5f, h * 0.3f, h + 0.5f};
    in.knots_x = {-2.0f, 0.5f, w * 0.5f, w + 1.0f};
    check_everywhere(in, {Entry::kBatchPerItem, Entry::kSingle, Entry::kBatchShared});
  }
}

}  // namespace
