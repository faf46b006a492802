// SPDX-License-Identifier: Apache-2.0
// Behaviour of the two entry points: argument checks, geometry of the warp,
// batch layout and equivalence, thread-count invariance, memory safety.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "kernels/cubic.h"
#include "knots.h"
#include "special_values.h"
#include "symwarp.h"
#include "test_util.h"

namespace {

using symwarp_harness::arrays_of;
using symwarp_harness::bit_difference;
using symwarp_harness::bits;
using symwarp_harness::call_warp;
using symwarp_harness::first_bit_difference;
using symwarp_harness::item_of;
using symwarp_harness::kInf;
using symwarp_harness::kNaN;
using symwarp_harness::random_floats;
using symwarp_harness::run;
using symwarp_harness::WarpArrays;
using symwarp_harness::WarpCall;
using symwarp_harness::WarpResult;
using symwarp_harness::WarpShape;
using symwarp_test::GuardedFloats;

// A call of `items` items (the batch entry for more than one) with random
// frames and fields, shared or one pair per item, on knots spread evenly over
// the frame.
WarpCall problem(int32_t h, int32_t w, int32_t gh, int32_t gw, int32_t items = 1,
                 bool shared = true) {
  WarpCall p;
  // A batch of one therefore goes through the single entry; a test that wants the batch entry with
  // one item sets batch_entry itself.
  p.batch_entry = items > 1;
  p.batch = items, p.height = h, p.width = w, p.grid_h = gh, p.grid_w = gw;
  p.shared_grid = shared ? 1 : 0;
  // Sizes and shared_grid have to be in place before this call, because fill_random learns the
  // shape from p alone.
  symwarp_harness::fill_random(p, 1, 3);
  p.knots_y = symwarp_harness::even_knots(gh, h);
  p.knots_x = symwarp_harness::even_knots(gw, w);
  return p;
}

// --- argument checks --------------------------------------------------------

TEST(ArgumentChecks, BadSizeOrNullPointerFailsAndTouchesNothing) {
  const WarpCall p = problem(4, 5, 2, 2);
  // Each output holds one 4 x 5 frame. The 9.0 fill is a marker that shows whether a rejected call
  // wrote anything.
  float out0[20], out1[20];
  std::fill(out0, out0 + 20, 9.0f);
  std::fill(out1, out1 + 20, 9.0f);
  const WarpArrays good = arrays_of(p, out0, out1);
  // Copies just the shape part of p. The arrays are passed separately, so one valid set serves
  // both entries and each bad argument can be tried alone.
  auto shape_for = [&](bool batch_entry) {
    WarpShape shape = p;
    shape.batch_entry = batch_entry;
    shape.use_lanczos = 1;
    shape.shared_grid = 0;
    return shape;
  };
  // batch must stay at index 0, since the loop below skips that index for the single entry.
  int32_t WarpShape::*const sizes[] = {&WarpShape::batch, &WarpShape::height, &WarpShape::width,
                                       &WarpShape::grid_h, &WarpShape::grid_w};
  for (bool batch_entry : {false, true}) {
    const WarpShape shape = shape_for(batch_entry);
    for (int which = 0; which < 5; ++which) {
      if (!batch_entry && which == 0) continue;  // the single entry has no batch size
      // Covers zero, the nearest negative and the most negative value, which has no positive
      // counterpart in int32_t.
      for (int32_t bad : {0, -1, std::numeric_limits<int32_t>::min()}) {
        WarpShape bad_shape = shape;
        bad_shape.*sizes[which] = bad;
        EXPECT_EQ(call_warp(bad_shape, good), SYMWARP_ERROR)
            << "size " << which << " batch entry " << batch_entry;
      }
    }
    // One pointer is nulled at a time and the rest stay valid, so an error can only come from that
    // pointer.
    for (int which = 0; which < symwarp_harness::kArrayCount; ++which) {
      WarpArrays arrays = good;
      arrays[which] = nullptr;
      EXPECT_EQ(call_warp(shape, arrays), SYMWARP_ERROR)
          << "pointer " << which << " batch entry " << batch_entry;
    }
  }
  // This has to run before the two valid calls below, which are free to overwrite the markers.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(out0[i] == 9.0f && out1[i] == 9.0f) << i;
  // The unmodified shape and arrays must be accepted by both entries; otherwise the errors above
  // could have come from something other than the altered argument.
  EXPECT_EQ(call_warp(shape_for(false), good), SYMWARP_OK);
  EXPECT_EQ(call_warp(shape_for(true), good), SYMWARP_OK);
}

// --- geometry ---------------------------------------------------------------

// Cubic weights at a whole position are exactly (0, 1, 0, 0), so cubic
// samples there are exact; the Lanczos table's L(1) and L(2) are ~1e-8, not 0.
class Samplers : public ::testing::TestWithParam<int32_t> {  // use_lanczos value
 protected:
  // Cubic results are compared for equality, while Lanczos results may differ by 1e-6 because its
  // weights at whole positions are not exactly 0 and 1.
  void expect_sample(float actual, float expected) const {
    if (GetParam())
      EXPECT_NEAR(actual, expected, 1e-6);
    else
      EXPECT_EQ(actual, expected);
  }
};

TEST_P(Samplers, ZeroFieldReproducesInputs) {
  WarpCall p = problem(9, 11, 3, 4);
  // With no displacement every output pixel samples its own position, so both outputs must equal
  // their inputs, border pixels included.
  std::fill(p.disp_y.begin(), p.disp_y.end(), 0.0f);
  std::fill(p.disp_x.begin(), p.disp_x.end(), 0.0f);
  p.use_lanczos = GetParam();
  const WarpResult r = run(p);
  ASSERT_EQ(r.status, SYMWARP_OK);
  for (size_t i = 0; i < p.src0.size(); ++i) {
    expect_sample(r.dst0[i], p.src0[i]);
    expect_sample(r.dst1[i], p.src1[i]);
  }
}

TEST_P(Samplers, WholePixelShiftsMoveRowsAndColumns) {
  const int h = 7, w = 8;
  struct Shift {
    float dy, dx;
    int rows, cols;  // dst0(r, c) = src0(r - rows, c - cols); dst1 the other way
  } shifts[] = {{2, 0, 1, 0}, {0, -4, 0, -2}, {-6, 2, -3, 1}};
  for (const Shift& s : shifts) {
    // A grid with a single knot makes the displacement the same at every pixel, so one expected
    // shift holds for the whole frame.
    WarpCall p = problem(h, w, 1, 1);
    p.disp_y = {s.dy};
    p.disp_x = {s.dx};
    p.use_lanczos = GetParam();
    const WarpResult r = run(p);
    ASSERT_EQ(r.status, SYMWARP_OK);
    // Positions outside the frame are expected to read as zero, not as a repeated edge pixel.
    auto at = [&](const std::vector<float>& img, int row, int col) {
      return row < 0 || row >= h || col < 0 || col >= w ? 0.0f : img[row * w + col];
    };
    for (int row = 0; row < h; ++row)
      for (int col = 0; col < w; ++col) {
        SCOPED_TRACE(testing::Message() << "pixel " << row << "," << col);
        expect_sample(r.dst0[row * w + col], at(p.src0, row - s.rows, col - s.cols));
        expect_sample(r.dst1[row * w + col], at(p.src1, row + s.rows, col + s.cols));
      }
  }
}

TEST_P(Samplers, NonFiniteAndHugeDisplacementsGiveZeroAndStayInBounds) {
  const int h = 6, w = 5;
  // 1e38 stays beyond the int32_t range even after halving, and NaN and the infinities have no
  // integer value at all, so converting them unchecked would be undefined. 70 converts without
  // trouble, but its half, 35, is still far outside a 6 x 5 frame.
  for (float d : {kNaN, kInf, -kInf, 3e9f, -3e9f, 1e38f, 70.0f, -70.0f}) {
    WarpCall p = problem(h, w, 2, 2);
    p.disp_y = {0, d, 0, 0};  // knot (0, 1) sits on pixel (0, 4)
    // Fields are stored row by row, so knot (0, 0) is displaced only in x and knot (0, 1) only in
    // y. Pixel 0 thus tests the column path and pixel 4 the row path.
    p.disp_x = {d, 0, 0, d};
    p.use_lanczos = GetParam();
    // The guard page follows the last element of each array, so an access past the end faults
    // instead of going unnoticed. The outputs have no initial values to copy.
    GuardedFloats src0(p.src0), src1(p.src1), out0(nullptr, h * w), out1(nullptr, h * w);
    ASSERT_EQ(fused_symmetric_warp(src0.data(), src1.data(), out0.data(), out1.data(),
                                   p.disp_y.data(), p.disp_x.data(), h, w, 2, 2, p.knots_y.data(),
                                   p.knots_x.data(), p.use_lanczos),
              SYMWARP_OK);
    // Knots (0, 0) and (0, 1) carry the displacement exactly at their pixels.
    for (int pixel : {0, w - 1}) {
      // Comparing bits demands positive zero; a float comparison would also accept -0.0, whose
      // sign bit is set.
      EXPECT_EQ(bits(out0.data()[pixel]), 0u) << d << " pixel " << pixel;
      EXPECT_EQ(bits(out1.data()[pixel]), 0u) << d << " pixel " << pixel;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(UseLanczos, Samplers, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "lanczos" : "cubic"; });

TEST(Warp, HalfPixelRowShiftSamplesBetweenRows) {
  WarpCall p = problem(6, 6, 1, 1);
  // Half of 1 is 0.5, so dst0 samples half a row above each pixel and dst1 half a row below. Row 0
  // of dst0 and row 5 of dst1 sample partly outside the frame.
  p.disp_y = {1};
  p.disp_x = {0};
  const WarpResult r = run(p);
  for (int row = 0; row < 6; ++row)
    for (int col = 0; col < 6; ++col) {
      const float r0 = static_cast<float>(row) - 0.5f, r1 = static_cast<float>(row) + 0.5f;
      // The expected value comes from the one-sample cubic function, so the whole-frame warp has
      // to agree with it exactly, not just closely.
      EXPECT_EQ(r.dst0[row * 6 + col], symwarp::sample_image_cubic(p.src0.data(), 6, 6, r0, col));
      EXPECT_EQ(r.dst1[row * 6 + col], symwarp::sample_image_cubic(p.src1.data(), 6, 6, r1, col));
    }
}

TEST(Warp, EveryNonzeroFlagSelectsLanczos) {
  WarpCall p = problem(10, 12, 3, 3);
  p.use_lanczos = 0;
  const WarpResult cubic = run(p);
  p.use_lanczos = 1;
  const WarpResult lanczos = run(p);
  // -1 means no difference. The two samplers must disagree here, or the matches below would not
  // show which one a flag selected.
  EXPECT_NE(first_bit_difference(cubic.dst0.data(), lanczos.dst0.data(), cubic.dst0.size()), -1);
  // 2 and the minimum have a clear low bit, and two of the values are negative, so a test for 1,
  // for a positive value or for the low bit would pick the wrong sampler.
  for (int32_t flag : {2, -1, std::numeric_limits<int32_t>::min()}) {
    p.use_lanczos = flag;
    EXPECT_EQ(bit_difference(run(p), lanczos), "") << "flag " << flag;
  }
}

// --- batch --------------------------------------------------------------------

TEST(Batch, EachItemMatchesASingleCall) {
  for (bool shared : {false, true})
    for (int32_t lanczos : {0, 1}) {
      WarpCall p = problem(7, 9, 3, 4, 5, shared);
      p.use_lanczos = lanczos;
      const WarpResult all = run(p);
      ASSERT_EQ(all.status, SYMWARP_OK);
      const size_t frame = size_t(p.height) * p.width;
      for (int n = 0; n < p.batch; ++n) {
        // item_of gives item n as a call of its own, and its result is compared with the slice of
        // the batch output that starts at n * frame. With 7 x 9 frames, item 2 starts at float
        // 126.
        const WarpResult one = run(item_of(p, n));
        EXPECT_EQ(first_bit_difference(one.dst0.data(), all.dst0.data() + n * frame, frame), -1)
            << "item " << n << " shared " << shared << " lanczos " << lanczos;
        EXPECT_EQ(first_bit_difference(one.dst1.data(), all.dst1.data() + n * frame, frame), -1)
            << "item " << n << " shared " << shared << " lanczos " << lanczos;
      }
    }
}

TEST(Batch, OneItemEqualsSingleCallWhateverSharedGrid) {
  WarpCall p = problem(6, 7, 2, 3);
  const WarpResult single = run(p);
  // The same data now goes through the batch entry. With one item there is only one field pair, so
  // shared and separate fields must mean the same.
  p.batch_entry = true;
  for (int32_t shared : {0, 1, 7, -1}) {
    p.shared_grid = shared;
    EXPECT_EQ(bit_difference(run(p), single), "") << "shared_grid " << shared;
  }
}

TEST(Batch, ItemsNeverSeeEachOthersRows) {
  const int h = 5, w = 4;
  for (int32_t shared : {0, 1}) {
    WarpCall p = problem(h, w, 1, 1, 2, shared != 0);
    // The replacement fields keep the layout that the flag calls for: one value for a shared pair,
    // one per item otherwise. Unshared, item 0 stays still and item 1 moves by one row.
    p.disp_y = shared ? std::vector<float>{2} : std::vector<float>{0, 2};
    p.disp_x = shared ? std::vector<float>{0} : std::vector<float>{0, 0};
    const WarpResult r = run(p);
    for (int n = 0; n < 2; ++n) {
      const bool moved = shared || n == 1;
      for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) {
          const size_t i = (n * h + row) * w + col;
          const int up = moved ? row - 1 : row, down = moved ? row + 1 : row;
          // Frames lie one after another, so a row index that leaves one item would land in its
          // neighbour. For item 1, row 0, up is -1 and n * h + up is 4, the last row of item 0;
          // the result must be zero instead.
          const float want0 = up < 0 ? 0.0f : p.src0[(n * h + up) * w + col];
          const float want1 = down >= h ? 0.0f : p.src1[(n * h + down) * w + col];
          ASSERT_EQ(r.dst0[i], want0) << "shared " << shared << " item " << n << " row " << row;
          ASSERT_EQ(r.dst1[i], want1) << "shared " << shared << " item " << n << " row " << row;
        }
    }
  }
}

TEST(Batch, SharedGridReadsOnlyTheFirstFieldPair) {
  for (int32_t shared : {1, 7, -1}) {
    WarpCall p = problem(6, 5, 2, 3, 3, true);
    p.shared_grid = shared;
    // Three items share these 6 floats. Reading a second pair for item 1 would start at float 6,
    // which is on the guard page.
    GuardedFloats dy(p.disp_y), dx(p.disp_x);  // exactly grid_h * grid_w floats
    std::vector<float> out0(p.frames_floats()), out1(p.frames_floats());
    ASSERT_EQ(fused_symmetric_warp_batch(p.src0.data(), p.src1.data(), out0.data(), out1.data(),
                                         dy.data(), dx.data(), 3, 6, 5, 2, 3, p.knots_y.data(),
                                         p.knots_x.data(), 1, shared),
              SYMWARP_OK);
  }
}

TEST(Batch, ChangingOneItemLeavesTheOthersAlone) {
  WarpCall p = problem(6, 6, 2, 2, 3, false);
  const WarpResult before = run(p);
  const size_t frame = 36, field = 4;
  // Item 1 occupies floats 36 to 71 of each source and 4 to 7 of each field. Changing only those
  // ranges must leave the output bits of items 0 and 2 as they were.
  for (size_t i = 0; i < frame; ++i) p.src0[frame + i] = p.src1[frame + i] = 100.0f;
  for (size_t i = 0; i < field; ++i) p.disp_y[field + i] = -9.0f;
  const WarpResult after = run(p);
  for (int n : {0, 2}) {
    EXPECT_EQ(first_bit_difference(before.dst0.data() + n * frame, after.dst0.data() + n * frame, frame), -1);
    EXPECT_EQ(first_bit_difference(before.dst1.data() + n * frame, after.dst1.data() + n * frame, frame), -1);
  }
}

// --- threads and memory safety ------------------------------------------------

TEST(Threads, SameBitsOnOneTwoAndManyThreads) {
  // Odd sizes so that thread blocks start and end inside items.
  for (int32_t lanczos : {0, 1}) {
    // Three items of 13 rows make 39 rows, or 1131 pixels. None of the team sizes below divides
    // either number, and 64 threads outnumber the rows.
    WarpCall p = problem(13, 29, 4, 5, 3, false);
    p.use_lanczos = lanczos;
    WarpResult reference;
    {
      // The inner scope ends the one-thread setting before the loop starts, while reference is
      // declared outside so that it outlives it.
      symwarp_test::ThreadCount team(1);
      reference = run(p);
    }
    for (int threads : {2, 5, 17, 64}) {
      symwarp_test::ThreadCount team(threads);
      EXPECT_EQ(bit_difference(run(p), reference), "") << threads << " threads";
    }
  }
}

TEST(MemorySafety, GuardedArraysWithTapsAcrossEveryEdge) {
  // Large displacements of both signs push taps past every edge of every frame.
  const int h = 5, w = 7, gh = 3, gw = 3, items = 2;
  std::vector<float> src0 = random_floats(items * h * w, 5, -1, 1),
                     src1 = random_floats(items * h * w, 6, -1, 1);
  // Halved, these displacements reach up to 6 pixels either way, enough to leave a 5 x 7 frame
  // from many of its pixels.
  std::vector<float> dy = random_floats(items * gh * gw, 7, -12, 12);
  std::vector<float> dx = random_floats(items * gh * gw, 8, -12, 12);
  // The outer row knots lie outside rows 0 to 4 and one column knot falls between pixels, so knots
  // are not confined to whole positions inside the frame.
  const std::vector<float> ky = {-1, 2, 6}, kx = {0, 3.5f, 6};
  // A guard page touches the array at one end only; page rounding leaves readable space at the
  // other. Two passes are needed to catch overruns in both directions.
  for (auto side : {GuardedFloats::kEnd, GuardedFloats::kStart})
    for (int32_t lanczos : {0, 1}) {
      GuardedFloats s0(src0, side), s1(src1, side), d0(nullptr, src0.size(), side),
          d1(nullptr, src0.size(), side), fy(dy, side), fx(dx, side), knots_y(ky, side),
          knots_x(kx, side);
      ASSERT_EQ(fused_symmetric_warp_batch(s0.data(), s1.data(), d0.data(), d1.data(), fy.data(),
                                           fx.data(), items, h, w, gh, gw, knots_y.data(),
                                           knots_x.data(), lanczos, 0),
                SYMWARP_OK);
      // The single entry works on the first frame and field pair of the same arrays. With kStart
      // these begin right after the guard page.
      ASSERT_EQ(fused_symmetric_warp(s0.data(), s1.data(), d0.data(), d1.data(), fy.data(),
                                     fx.data(), h, w, gh, gw, knots_y.data(), knots_x.data(),
                                     lanczos),
                SYMWARP_OK);
    }
}

TEST(Shapes, OneRowOneColumnAndOnePixelFrames) {
  for (auto [h, w] : {std::pair{1, 9}, std::pair{9, 1}, std::pair{1, 1}})
    for (int32_t lanczos : {0, 1}) {
      WarpCall p = problem(h, w, 2, 2, 2, false);
      p.use_lanczos = lanczos;
      // Eight threads outnumber the rows of the two 1 x 9 frames, and even the pixels of the two 1
      // x 1 frames, so some threads may get no work.
      symwarp_test::ThreadCount team(8);
      const WarpResult all = run(p);
      ASSERT_EQ(all.status, SYMWARP_OK);
      // Item 0 is run again through the single entry and must match the start of the batch output
      // bit for bit.
      const WarpResult first = run(item_of(p, 0));
      EXPECT_EQ(first_bit_difference(first.dst0.data(), all.dst0.data(), size_t(h) * w), -1);
    }
}

}  // namespace
