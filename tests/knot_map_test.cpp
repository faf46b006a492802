// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "grid/knot_map.h"
#include "special_values.h"
#include "test_util.h"

namespace {

using symwarp::build_knot_map;
using symwarp_harness::kInf;
using symwarp_harness::kNaN;
using symwarp_test::GuardedFloats;

// Entry j of `expected` is the fractional knot index of pixel j, so `expected` must hold at least
// `count` values.
struct KnotCase {
  const char* name;
  std::vector<float> knots;
  int32_t count;
  std::vector<float> expected;  // NaN entries expect NaN
};

std::vector<float> ramp(int n, float scale) {
  std::vector<float> v(n);
  for (int j = 0; j < n; ++j) v[j] = static_cast<float>(j) * scale;
  return v;
}

// One division per entry, as in (pixel - knot) / gap, so the results can be compared exactly.
// Knots -10 and 50 give (j + 10) / 60.
std::vector<float> div_by(int n, float d, float offset) {
  std::vector<float> v(n);
  for (int j = 0; j < n; ++j) v[j] = (static_cast<float>(j) + offset) / d;
  return v;
}

// Pixels before the first knot map to 0 and those past the last knot to the last index. With the
// repeated knot, pixel 5 gives 1 and pixel 6 gives 2 + 1/5 = 2.2, past the empty interval. In the
// gap case, dividing by 1e-13 would give 1 for pixel 0; the expected 0 shows that so small a gap
// is not divided by. Out of order, pixel 2 stops at knot 10 and gives 0.2, never reaching the
// later 2.
std::vector<KnotCase> knot_cases() {
  return {
      {"one knot per pixel", ramp(9, 1.0f), 9, ramp(9, 1.0f)},
      {"uniform spacing 8", {0, 8, 16, 24, 32}, 33, ramp(33, 0.125f)},
      {"knots between pixels",
       {2.5f, 6.5f},
       10,
       {0, 0, 0, 0.125f, 0.375f, 0.625f, 0.875f, 1, 1, 1}},
      {"both knots outside", {-10, 50}, 41, div_by(41, 60.0f, 10.0f)},
      {"all knots after the frame", {20, 30}, 5, {0, 0, 0, 0, 0}},
      {"all knots before the frame", {-5, -1}, 5, {1, 1, 1, 1, 1}},
      {"repeated knot",
       {0, 5, 5, 10},
       11,
       {0, 0.2f, 0.4f, 0.6f, 0.8f, 1, 2.2f, 2.4f, 2.6f, 2.8f, 3}},
      {"out of order", {0, 10, 2, 3}, 5, {0, 0.1f, 0.2f, 3, 3}},
      {"gap below threshold", {-1e-13f, 0, 5}, 4, {0, 1.2f, 1.4f, 1.6f}},
      {"NaN knot", {0, kNaN, 10}, 12, {0, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, 2, 2}},
      {"minus infinity first", {-kInf, 2, 4}, 4, {kNaN, kNaN, kNaN, 1.5f}},
      {"single NaN knot", {kNaN}, 4, {0, 0, 0, 0}},
      // Long enough that the block-of-four search runs, with a stop in each lane.
      {"blocked search", {0, 1, 2, 3, 4, 5, 6, 7, 8, 20, 21, 22, 23, 24}, 26,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 8 + 1.0f / 12, 8 + 2.0f / 12, 8 + 3.0f / 12, 8 + 4.0f / 12,
        8 + 5.0f / 12, 8 + 6.0f / 12, 8 + 7.0f / 12, 8 + 8.0f / 12, 8 + 9.0f / 12, 8 + 10.0f / 12,
        8 + 11.0f / 12, 9, 10, 11, 12, 13, 13}},
  };
}

class KnotMapTest : public ::testing::TestWithParam<KnotCase> {};

TEST_P(KnotMapTest, MatchesExpectedEntries) {
  const KnotCase& c = GetParam();
  // Guarded at both ends: the map must read only knots[0..n) and write only map[0..count).
  GuardedFloats knots_end(c.knots, GuardedFloats::kEnd);
  GuardedFloats knots_start(c.knots, GuardedFloats::kStart);
  for (GuardedFloats* knots : {&knots_end, &knots_start}) {
    GuardedFloats map(nullptr, c.count, GuardedFloats::kEnd);
    build_knot_map(map.data(), c.count, knots->data(), static_cast<int32_t>(c.knots.size()));
    // NaN compares unequal even to itself, so entries expected to be NaN need their own check.
    for (int32_t j = 0; j < c.count; ++j) {
      if (std::isnan(c.expected[j]))
        EXPECT_TRUE(std::isnan(map.data()[j])) << "entry " << j;
      else
        EXPECT_EQ(map.data()[j], c.expected[j]) << "entry " << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, KnotMapTest, ::testing::ValuesIn(knot_cases()),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and needs them unique, so case names must still differ after
                           // the replacement: "NaN knot" becomes "NaN_knot".
                           std::string s = info.param.name;
                           for (char& ch : s)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return s;
                         });

TEST(KnotMap, NonPositiveCountWritesAndReadsNothing) {
  float map[2] = {7, 7};
  // The last count is the smallest int32, written as a difference because 2147483648 does not fit
  // in an int. The null knots would expose a read, with several knots as well as with one.
  for (int32_t count : {0, -1, -2147483647 - 1}) {
    build_knot_map(map, count, nullptr, 3);
    build_knot_map(map, count, nullptr, 1);
  }
  EXPECT_EQ(map[0], 7);
  EXPECT_EQ(map[1], 7);
}

// One knot leaves no interval to divide, so each entry is +0 wherever the knot lies. The -1 fill
// shows that all three are written.
TEST(KnotMap, SingleKnotIsAllZeroBits) {
  float map[3] = {-1, -1, -1};
  const float knot = 5;
  build_knot_map(map, 3, &knot, 1);
  for (float v : map) EXPECT_EQ(symwarp_harness::bits(v), 0u);
}

// Unsorted knots have no meaningful map, so only the range is checked: ten knots allow indices 0
// to 9. A NaN entry would fail both comparisons.
TEST(KnotMap, EntriesStayInRangeForShuffledKnots) {
  std::vector<float> knots = {3, -2, 40, 7, 7, 100, 1, 55, 54, 60};
  std::vector<float> map(64);
  build_knot_map(map.data(), 64, knots.data(), static_cast<int32_t>(knots.size()));
  for (float v : map) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 9.0f);
  }
}

}  // namespace
