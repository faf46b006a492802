// SPDX-License-Identifier: Apache-2.0
// Every SIMD kernel this build compiled and this CPU runs must write the bits
// of the portable kernels: on the conformance cases, and on random calls full
// of NaN, infinities, huge, tiny and denormal values, with widths around the
// vector length and every array flush against a guard page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "conformance_cases.h"
#include "knots.h"
#include "special_values.h"
#include "symwarp.h"
#include "test_util.h"
#include "warp/dispatch.h"

namespace {

using symwarp_harness::bit_difference;
using symwarp_harness::even_knots;
using symwarp_harness::ForcedTarget;
using symwarp_harness::kInf;
using symwarp_harness::kNaN;
using symwarp_harness::WarpCall;
using symwarp_harness::WarpResult;
using symwarp_test::GuardedFloats;

std::vector<int64_t> simd_targets() {
  std::vector<int64_t> all = symwarp::available_targets_for_test();
  all.erase(std::remove(all.begin(), all.end(), symwarp::kPortableTarget), all.end());
  return all;
}

// --- the hooks ----------------------------------------------------------------

TEST(TargetHooks, PortableFirstThenDistinctNamedTargetsWhateverIsForced) {
  const std::vector<int64_t> all = symwarp::available_targets_for_test();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front(), symwarp::kPortableTarget);
  EXPECT_EQ(std::set<int64_t>(all.begin(), all.end()).size(), all.size());
  EXPECT_STREQ(symwarp::target_name_for_test(symwarp::kPortableTarget), "portable");
  std::set<std::string> names;
  for (int64_t target : all) {
    const std::string name = symwarp::target_name_for_test(target);
    EXPECT_FALSE(name.empty());
    EXPECT_NE(name, "Unknown");
    names.insert(name);
    ForcedTarget forced(target);
    EXPECT_EQ(symwarp::available_targets_for_test(), all) << "while " << name << " is forced";
  }
  EXPECT_EQ(names.size(), all.size());
  EXPECT_EQ(symwarp::available_targets_for_test(), all) << "after going back to automatic";
}

TEST(TargetHooks, EachForcedTargetSelectsItsOwnKernels) {
  // Otherwise the comparisons below could pass by running one kernel twice.
  const int64_t frame = 64 * 64;
  std::set<symwarp::WarpRowFn> cubic, lanczos;
  for (int64_t target : symwarp::available_targets_for_test()) {
    ForcedTarget forced(target);
    cubic.insert(symwarp::select_warp_row(false, frame));
    lanczos.insert(symwarp::select_warp_row(true, frame));
    if (target == symwarp::kPortableTarget) {
      EXPECT_EQ(symwarp::select_warp_row(false, frame), &symwarp::warp_row_cubic_portable);
      EXPECT_EQ(symwarp::select_warp_row(true, frame), &symwarp::warp_row_lanczos_portable);
    }
  }
  EXPECT_EQ(cubic.size(), symwarp::available_targets_for_test().size());
  EXPECT_EQ(lanczos.size(), cubic.size());
}

TEST(TargetHooks, FramesOfTwoToThe31ElementsOrMoreTakeThePortableKernels) {
  // The vector kernels index a frame with int32; the choice is made per call.
  std::vector<int64_t> choices = symwarp::available_targets_for_test();
  choices.push_back(symwarp::kAutomaticTarget);
  for (int64_t target : choices) {
    ForcedTarget forced(target);
    for (int64_t frame : {int64_t{1} << 31, int64_t{1} << 40}) {
      EXPECT_EQ(symwarp::select_warp_row(false, frame), &symwarp::warp_row_cubic_portable)
          << symwarp::target_name_for_test(target) << " " << frame;
      EXPECT_EQ(symwarp::select_warp_row(true, frame), &symwarp::warp_row_lanczos_portable)
          << symwarp::target_name_for_test(target) << " " << frame;
    }
  }
}

// --- random calls ---------------------------------------------------------------

struct Rng {
  std::mt19937 engine;
  explicit Rng(uint32_t seed) : engine(seed) {}
  float uniform(float lo, float hi) {
    return std::uniform_real_distribution<float>(lo, hi)(engine);
  }
  int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine); }
  bool chance(double p) { return std::bernoulli_distribution(p)(engine); }
  float special() {
    return symwarp_harness::special_float(
        size_t(integer(0, int(symwarp_harness::kSpecialFloatCount) - 1)));
  }
  // Mostly ordinary values in [lo, hi], a `p_special` share of specials.
  std::vector<float> floats(size_t n, float lo, float hi, double p_special) {
    std::vector<float> v(n);
    for (float& f : v) f = chance(p_special) ? special() : uniform(lo, hi);
    return v;
  }
};

// Knots of one axis for `size` pixels: even, uneven, unordered or repeated,
// reaching past the frame, now and then not finite.
std::vector<float> random_knots(Rng& rng, int count, int size) {
  std::vector<float> k(count);
  const float span = float(size - 1);
  switch (rng.integer(0, 4)) {
    case 0:  // evenly spaced over the frame
      k = even_knots(count, size);
      break;
    case 1: {  // uneven, increasing, starting before and ending after the frame
      float p = rng.uniform(-8, 2);
      for (int i = 0; i < count; ++i) k[i] = p, p += rng.uniform(0.0f, 2.5f * span / count + 1);
      break;
    }
    case 2:  // any order, repeats
      for (int i = 0; i < count; ++i) k[i] = float(rng.integer(-3, size + 3));
      break;
    default:  // dense: many knots between neighbouring pixels
      for (int i = 0; i < count; ++i) k[i] = i * rng.uniform(0.05f, 1.5f);
      break;
  }
  if (rng.chance(0.1)) k[rng.integer(0, count - 1)] = rng.special();
  return k;
}

WarpCall random_call(Rng& rng, int width) {
  WarpCall c;
  c.batch = rng.chance(0.3) ? rng.integer(2, 3) : 1;
  c.batch_entry = c.batch > 1;
  c.height = rng.integer(1, 12);
  c.width = width;
  c.grid_h = rng.integer(1, 7);
  c.grid_w = rng.integer(1, 12);
  c.use_lanczos = rng.integer(0, 1);
  c.shared_grid = c.batch > 1 ? rng.integer(0, 1) : 1;
  const size_t frames = size_t(c.batch) * c.height * c.width;
  const size_t fields = size_t(c.grid_h) * c.grid_w * (c.shared_grid ? 1 : c.batch);
  const double p_pixel = rng.chance(0.5) ? 0.0 : 0.02;
  c.src0 = rng.floats(frames, -2, 2, p_pixel);
  c.src1 = rng.floats(frames, -2, 2, p_pixel);
  // Small displacements keep taps near their pixel (the common case); large
  // ones push taps across and far beyond every edge.
  const float reach = rng.chance(0.6) ? 4.0f : rng.chance(0.5) ? 40.0f : 6e9f;
  const double p_field = rng.chance(0.5) ? 0.0 : 0.05;
  c.disp_y = rng.floats(fields, -reach, reach, p_field);
  c.disp_x = rng.floats(fields, -reach, reach, p_field);
  c.knots_y = random_knots(rng, c.grid_h, c.height);
  c.knots_x = random_knots(rng, c.grid_w, c.width);
  return c;
}

// Runs the call with every array flush against a guard page at `side`.
WarpResult run(const WarpCall& c, GuardedFloats::Side side) {
  const size_t frames = c.src0.size();
  GuardedFloats src0(c.src0, side), src1(c.src1, side), dy(c.disp_y, side), dx(c.disp_x, side),
      ky(c.knots_y, side), kx(c.knots_x, side), dst0(nullptr, frames, side),
      dst1(nullptr, frames, side);
  WarpResult out;
  out.status = symwarp_harness::call_warp(
      c, {src0.data(), src1.data(), dst0.data(), dst1.data(), dy.data(), dx.data(), ky.data(),
          kx.data()});
  out.dst0 = dst0.to_vector();
  out.dst1 = dst1.to_vector();
  return out;
}

WarpResult run_portable(const WarpCall& c) {
  ForcedTarget portable(symwarp::kPortableTarget);
  return run(c, GuardedFloats::kEnd);
}

std::string describe(const WarpCall& c, int index) {
  return "call " + std::to_string(index) + ": " + symwarp_harness::describe(c);
}

class SimdTarget : public ::testing::TestWithParam<int64_t> {};

TEST_P(SimdTarget, RandomCallsMatchPortableBitForBit) {
  // Widths: shorter than any vector, around 4, 8 and 16 lanes, and longer rows
  // whose tail is not a whole vector.
  const int widths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 23, 31, 32, 33, 47, 64, 70};
  // Two threads: rows still split between threads, without the cost of a
  // large team on calls this small.
  symwarp_test::ThreadCount team(2);
  Rng rng(20240611);
  int index = 0;
  for (int round = 0; round < 12; ++round)
    for (int width : widths) {
      const WarpCall c = random_call(rng, width);
      const WarpResult want = run_portable(c);
      ForcedTarget forced(GetParam());
      for (auto side : {GuardedFloats::kEnd, GuardedFloats::kStart})
        EXPECT_EQ(bit_difference(run(c, side), want), "") << describe(c, index);
      ++index;
      if (HasFailure()) return;
    }
}

TEST_P(SimdTarget, BorderModesAndTimesMatchPortableBitForBit) {
  // The bordered kernels and frame shares other than halves, on the random
  // calls above (taps across and far beyond every edge, special values) and
  // on smooth motion of wide frames, whose edge vectors take the vector
  // gathers of the bordered path rather than the lane-by-lane one.
  const int widths[] = {1, 2, 3, 5, 8, 9, 16, 17, 31, 33, 64, 70, 203};
  const float times[] = {0.0f, 0.25f, 0.3f, 0.5f, 0.75f, 1.0f};
  symwarp_test::ThreadCount team(2);
  Rng rng(3141);
  int index = 0;
  for (int round = 0; round < 8; ++round)
    for (int width : widths) {
      WarpCall c = random_call(rng, width);
      if (round % 2 == 1) {  // smooth
        c.disp_y = rng.floats(c.disp_y.size(), -3, 3, 0);
        c.disp_x = rng.floats(c.disp_x.size(), -3, 3, 0);
        c.knots_y = even_knots(c.grid_h, c.height);
        c.knots_x = even_knots(c.grid_w, width);
      }
      c.border = rng.integer(SYMWARP_BORDER_ZEROS, SYMWARP_BORDER_REFLECT);
      c.time = times[rng.integer(0, 5)];
      const WarpResult want = run_portable(c);
      ForcedTarget forced(GetParam());
      EXPECT_EQ(bit_difference(run(c, GuardedFloats::kEnd), want), "") << describe(c, index);
      ++index;
      if (HasFailure()) return;
    }
}

TEST_P(SimdTarget, SmoothMotionMatchesPortableBitForBit) {
  // Wide frames with gentle fields: mostly full vectors whose taps span one or
  // two rows and columns, through every image edge. Then the same with a few
  // infinite and NaN pixels, which lie as often on a window's row or column
  // that some lanes do not use as on their own taps.
  symwarp_test::ThreadCount team(2);
  Rng rng(77);
  for (double p_special : {0.0, 0.01})
    for (int32_t lanczos : {0, 1})
      for (int width : {61, 128, 203}) {
        WarpCall c;
        c.height = 37, c.width = width, c.grid_h = 4, c.grid_w = 5;
        c.use_lanczos = lanczos, c.shared_grid = 1;
        c.src0 = rng.floats(size_t(c.height) * width, -1, 1, p_special);
        c.src1 = rng.floats(size_t(c.height) * width, -1, 1, p_special);
        c.disp_y = rng.floats(20, -5, 5, 0);
        c.disp_x = rng.floats(20, -5, 5, 0);
        c.knots_y = even_knots(c.grid_h, c.height);
        c.knots_x = even_knots(c.grid_w, width);
        const WarpResult want = run_portable(c);
        ForcedTarget forced(GetParam());
        const std::string what = describe(c, width) + (p_special > 0 ? ", special pixels" : "");
        EXPECT_EQ(bit_difference(run(c, GuardedFloats::kEnd), want), "") << what;
      }
}

TEST_P(SimdTarget, FarLanesInsideAWindowMatchPortableBitForBit) {
  // A uniform field with one knot per column, so every vector's taps share
  // one interior window, but for the lanes that a single knot of NaN,
  // infinity or a huge displacement reaches (the four columns whose field
  // taps include it): positions past 2^31 pixels, or just inside that and
  // far off the frame. Moving that knot along the row puts those lanes at
  // every place in a vector, first and last lanes included, in either
  // coordinate. The AVX-512 frame loops take such vectors without a range
  // check and must still send them to the checked path.
  symwarp_test::ThreadCount team(2);
  const float specials[] = {kNaN, kInf, -kInf, 6e9f, -6e9f, 4.2e9f};
  Rng rng(31);
  WarpCall c;
  c.height = 24, c.width = 96, c.grid_h = 2, c.grid_w = 96;
  c.shared_grid = 1;
  c.src0 = rng.floats(size_t(c.height) * c.width, -1, 1, 0);
  c.src1 = rng.floats(size_t(c.height) * c.width, -1, 1, 0);
  c.knots_y = even_knots(c.grid_h, c.height);
  c.knots_x = even_knots(c.grid_w, c.width);
  const std::vector<float> uniform(size_t(c.grid_h) * c.grid_w, 0.25f);
  for (int32_t lanczos : {0, 1})
    for (float special : specials)
      for (bool in_y : {false, true})
        for (int k = 14; k < 50; ++k) {
          c.use_lanczos = lanczos;
          c.disp_y = uniform, c.disp_x = uniform;
          (in_y ? c.disp_y : c.disp_x)[size_t(k % 2) * c.grid_w + k] = special;
          const WarpResult want = run_portable(c);
          ForcedTarget forced(GetParam());
          EXPECT_EQ(bit_difference(run(c, GuardedFloats::kEnd), want), "")
              << describe(c, k) << (in_y ? " y" : " x") << " knot " << special;
          if (HasFailure()) return;
        }
}

TEST_P(SimdTarget, CoarseAndWholeFractionsMatchPortableBitForBit) {
  // Columns past 2048 and 4096 hold few fraction bits, and displacements in
  // steps of 1/128 pixel put samples on exact table rows: both change how
  // the two frames' Lanczos weights relate to each other.
  symwarp_test::ThreadCount team(2);
  Rng rng(4099);
  for (int32_t lanczos : {0, 1})
    for (float step : {0.0f, 1.0f / 128, 0.5f}) {
      WarpCall c;
      c.height = 5, c.width = 4099, c.grid_h = 2, c.grid_w = 9;
      c.use_lanczos = lanczos, c.shared_grid = 1;
      c.src0 = rng.floats(size_t(c.height) * c.width, -1, 1, 0);
      c.src1 = rng.floats(size_t(c.height) * c.width, -1, 1, 0);
      for (int i = 0; i < 18; ++i) {
        const float dy = rng.uniform(-3, 3), dx = rng.uniform(-3, 3);
        c.disp_y.push_back(step > 0 ? std::round(dy / step) * step : dy);
        c.disp_x.push_back(step > 0 ? std::round(dx / step) * step : dx);
      }
      c.knots_y = even_knots(c.grid_h, c.height);
      c.knots_x = even_knots(c.grid_w, c.width);
      const WarpResult want = run_portable(c);
      ForcedTarget forced(GetParam());
      EXPECT_EQ(bit_difference(run(c, GuardedFloats::kEnd), want), "")
          << describe(c, int(step * 1000));
    }
}

// Knots from `start` to the first at or past pixel size - 1 + `beyond`, each
// `gap(rng, i)` after knot i.
struct DenseLayout {
  const char* name;
  float start;
  float beyond;
  float (*gap)(Rng& rng, int i);
};

std::vector<float> layout_knots(const DenseLayout& layout, Rng& rng, int size) {
  return symwarp_harness::knots_until(layout.start, float(size - 1) + layout.beyond,
                                      [&](size_t n) { return layout.gap(rng, int(n)); });
}

TEST_P(SimdTarget, DenseKnotsMatchPortableBitForBit) {
  // Knots one per pixel down to one every few pixels, evenly or unevenly
  // spaced, along both axes: each vector's lanes take neighbouring knot
  // intervals, as dense optical flow gives. Rows wider and narrower than two
  // vectors of knots, with the field's edges clamped at both ends, and now
  // and then NaN, infinite or huge knot values among the taps.
  const DenseLayout layouts[] = {
      {"one per pixel", 0, 0, [](Rng&, int) { return 1.0f; }},
      {"one per pixel, half a pixel off", -0.5f, 0.5f, [](Rng&, int) { return 1.0f; }},
      {"one per pixel from before the frame to past it", -3, 4, [](Rng&, int) { return 1.0f; }},
      {"every 1.25", 0, 0, [](Rng&, int) { return 1.25f; }},
      {"every 1.5", 0, 0, [](Rng&, int) { return 1.5f; }},
      {"every 2", 0, 0, [](Rng&, int) { return 2.0f; }},
      {"every 3", 0, 0, [](Rng&, int) { return 3.0f; }},
      {"every 4", 0, 0, [](Rng&, int) { return 4.0f; }},
      {"uneven whole gaps 1 to 4", 0, 0,
       [](Rng& rng, int) { return float(rng.integer(1, 4)); }},
      {"uneven gaps 1 to 4", -1.5f, 2, [](Rng& rng, int) { return rng.uniform(1, 4); }},
      {"runs of gaps 1 and 2", 0, 0, [](Rng&, int i) { return i % 24 < 18 ? 1.0f : 2.0f; }},
      {"closer than pixels", 0, 0, [](Rng& rng, int) { return rng.uniform(0.3f, 1.0f); }},
      {"one per pixel, a pair swapped", 0, 0,
       [](Rng&, int i) { return i % 37 == 20 ? -1.0f : i % 37 == 21 ? 3.0f : 1.0f; }},
  };
  symwarp_test::ThreadCount team(2);
  Rng rng(3030);
  for (const DenseLayout& layout : layouts)
    for (int width : {203, 24})
      for (double p_special : {0.0, 0.03})
        for (int32_t lanczos : {0, 1}) {
          WarpCall c;
          c.height = 9, c.width = width;
          c.use_lanczos = lanczos, c.shared_grid = 1;
          c.knots_y = layout_knots(layout, rng, c.height);
          c.knots_x = layout_knots(layout, rng, c.width);
          c.grid_h = int32_t(c.knots_y.size()), c.grid_w = int32_t(c.knots_x.size());
          const size_t field = size_t(c.grid_h) * size_t(c.grid_w);
          c.src0 = rng.floats(size_t(c.height) * width, -1, 1, 0);
          c.src1 = rng.floats(size_t(c.height) * width, -1, 1, 0);
          c.disp_y = rng.floats(field, -3, 3, p_special);
          c.disp_x = rng.floats(field, -3, 3, p_special);
          const WarpResult want = run_portable(c);
          ForcedTarget forced(GetParam());
          EXPECT_EQ(bit_difference(run(c, GuardedFloats::kEnd), want), "")
              << describe(c, width) << ", knots " << layout.name
              << (p_special > 0 ? ", special knot values" : "");
          if (HasFailure()) return;
        }
}

TEST_P(SimdTarget, ConformanceCasesOnOneAndSeveralThreads) {
  static const std::vector<symwarp_harness::WarpCase> cases =
      symwarp_harness::read_warp_cases(symwarp_test::data_path("warp-cases.bin"));
  ForcedTarget forced(GetParam());
  for (int threads : {1, 3}) {
    symwarp_test::ThreadCount team(threads);
    for (size_t i = 0; i < cases.size(); ++i)
      EXPECT_EQ(bit_difference(symwarp_harness::replay(cases[i]), cases[i].want), "")
          << "case " << i << " threads " << threads;
  }
}

INSTANTIATE_TEST_SUITE_P(Compiled, SimdTarget, ::testing::ValuesIn(simd_targets()),
                         [](const auto& info) {
                           return std::string(symwarp::target_name_for_test(info.param));
                         });
// A build without Highway has no SIMD targets to instantiate.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SimdTarget);

}  // namespace
