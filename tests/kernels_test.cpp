// SPDX-License-Identifier: Apache-2.0
// Weights and samplers against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "grid/field_sampler.h"
#include "kernels/cubic.h"
#include "kernels/lanczos.h"
#include "special_values.h"
#include "test_util.h"

namespace {

using namespace symwarp;
using symwarp_harness::bits;
using symwarp_harness::kInf;
using symwarp_harness::kNaN;
using symwarp_test::GuardedFloats;

// The expected weights are all exact floats, so the test can demand equality. At t = 0.25 the
// first weight is -0.75 * 0.25 * 0.75 * 0.75 = -0.10546875. The rows for 0.25 and 0.75 mirror each
// other: weight k of one is weight 3 - k of the other.
TEST(CubicWeights, ExactAtTellingFractions) {
  struct Row {
    float t, w[4];
  } rows[] = {
      {0.0f, {0, 1, 0, 0}},
      {0.25f, {-0.10546875f, 0.87890625f, 0.26171875f, -0.03515625f}},
      {0.5f, {-0.09375f, 0.59375f, 0.59375f, -0.09375f}},
      {0.75f, {-0.03515625f, 0.26171875f, 0.87890625f, -0.10546875f}},
      {1.0f, {0, 0, 1, 0}},
  };
  for (const Row& row : rows) {
    float w[4];
    cubic_weights(row.t, w);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(w[k], row.w[k]) << "t=" << row.t << " k=" << k;
  }
  // Rounding leaves this sum slightly above one. The parentheses fix the order of the additions,
  // because the last digit can depend on it.
  float w[4];
  cubic_weights(0.3f, w);
  EXPECT_EQ(((w[0] + w[1]) + w[2]) + w[3], 1.0000002f) << "weights are used unnormalised";
}

// An image whose pixels all hold `value`.
std::vector<float> constant_image(int h, int w, float value) {
  // Casting h before the product makes the multiplication run in size_t, not int.
  return std::vector<float>(static_cast<size_t>(h) * w, value);
}

struct ImageSample {
  float y, x, expected;
};

// Taps outside the image add nothing, so a constant image fades at its border. At x = -0.5 the
// taps are columns -2 to 1 with the weights of t = 0.5, and columns 0 and 1 leave 0.59375 -
// 0.09375 = 0.5. At x = -1.5 only column 0 is inside, with weight -0.09375.
TEST(SampleImageCubic, ConstantImageAtBordersAndInside) {
  const int h = 12, w = 16;
  GuardedFloats img(constant_image(h, w, 1.0f));
  // In the last entry the floor is -1 and the fraction rounds to 1.0f, which puts the whole weight
  // on row 0 and gives 1. At x = -1 the whole weight falls on column -1, so the result is 0
  // although columns 0 and 1 are in the window.
  const ImageSample cases[] = {
      {5, 5, 1},          {5.5f, 5.5f, 1},     {5.25f, 5.75f, 1},    {2.3f, 7.3f, 1.00000048f},
      {5, -0.5f, 0.5f},   {5, w - 0.5f, 0.5f}, {5, -1.5f, -0.09375f}, {5, w + 0.5f, -0.09375f},
      {5, -1, 0},         {5, -2, 0},          {5, -2.5f, 0},        {5, float(w), 0},
      {5, w + 1.0f, 0},   {-0.5f, -0.5f, 0.25f}, {-1e-10f, 4, 1},
  };
  for (const ImageSample& s : cases)
    EXPECT_EQ(sample_image_cubic(img.data(), h, w, s.y, s.x), s.expected)
        << "(" << s.y << ", " << s.x << ")";
}

// Each pixel holds its column, so the result shows the position the weights really produce. At
// 10.25 the taps 9 to 12 give 10 + 0.10546875 + 0.26171875 - 2 * 0.03515625 = 10.296875, not
// 10.25: this kernel does not reproduce a ramp except at symmetric fractions such as 0.5.
TEST(SampleImageCubic, RampBetweenPixels) {
  const int h = 8, w = 24;
  std::vector<float> ramp(h * w);
  for (int i = 0; i < h * w; ++i) ramp[i] = static_cast<float>(i % w);
  EXPECT_EQ(sample_image_cubic(ramp.data(), h, w, 4, 10.25f), 10.296875f);
  EXPECT_EQ(sample_image_cubic(ramp.data(), h, w, 4, 10.75f), 10.703125f);
  EXPECT_EQ(sample_image_cubic(ramp.data(), h, w, 4, 10.5f), 10.5f);
}

TEST(SampleImageCubic, FarAndNonFinitePositionsGivePositiveZeroWithoutReading) {
  // The finite entries lie at or beyond the ends of int32, so such positions must be turned away
  // before any tap index is formed from them.
  const float far[] = {kNaN, kInf, -kInf, 3e9f, -3e9f, 2147483648.0f, -2147483648.0f};
  for (float v : far) {
    // A null image proves nothing is read.
    EXPECT_EQ(bits(sample_image_cubic(nullptr, 4, 4, v, 1)), 0u) << v;
    // Comparing bits tells +0 from -0, which a float comparison treats as equal.
    EXPECT_EQ(bits(sample_image_cubic(nullptr, 4, 4, 1, v)), 0u) << v;
    // The weight table is null as well, so the position must be rejected before the weights are
    // looked up.
    EXPECT_EQ(bits(sample_image_lanczos(nullptr, 4, 4, v, 1, nullptr)), 0u) << v;
    EXPECT_EQ(bits(sample_image_lanczos(nullptr, 4, 4, 1, v, nullptr)), 0u) << v;
  }
}

// Taps of weight 0 are still multiplied in, so skipping them as a shortcut would change results.
// The last check passes because the window around column 0 covers columns -1 to 2 and does not
// reach the NaN in column 4.
TEST(SampleImageCubic, NonFinitePixelsOnlyMatterInside) {
  const int h = 6, w = 6;
  std::vector<float> img = constant_image(h, w, 2.0f);
  img[2 * w + 4] = kInf;  // weight 0 at the whole position (2, 3): 0 * inf = NaN
  EXPECT_TRUE(std::isnan(sample_image_cubic(img.data(), h, w, 2, 3)));
  img[2 * w + 4] = kNaN;
  EXPECT_TRUE(std::isnan(sample_image_cubic(img.data(), h, w, 2, 3)));
  EXPECT_EQ(sample_image_cubic(img.data(), h, w, 2, 0), 2.0f) << "tap at column -1 is outside";
}

// Unlike the image sampler, the field sampler repeats the edge value for taps outside. For {0, 1}
// at 0.25 the taps read 0, 0, 1, 1, so the result is 0.26171875 - 0.03515625 = 0.2265625.
TEST(SampleFieldCubic, EdgeReplicationAndClamping) {
  const float pair[2] = {0, 1};
  EXPECT_EQ(sample_field_cubic(pair, 1, 2, 0, 0.5f), 0.5f);
  EXPECT_EQ(sample_field_cubic(pair, 1, 2, 0, 0.25f), 0.2265625f);
  EXPECT_EQ(sample_field_cubic(pair, 1, 2, 0, 1.0f), 1.0f) << "last knot exactly";
  const float one = 7.5f;
  EXPECT_EQ(sample_field_cubic(&one, 1, 1, 0, 0), 7.5f);
  const std::vector<float> threes(9, 3.0f);
  EXPECT_EQ(sample_field_cubic(threes.data(), 3, 3, 0.3f, 0.7f), 3.00000095f);
}

// A NaN passes no ordered comparison, so a plain range check can let it through to the index. The
// result must be NaN while the tap indices stay within the 2 by 3 field, checked with the data
// against either guard.
TEST(SampleFieldCubic, NaNCoordinateReadsOnlyInsideTheField) {
  GuardedFloats end(std::vector<float>(6, 1.0f), GuardedFloats::kEnd);
  GuardedFloats start(std::vector<float>(6, 1.0f), GuardedFloats::kStart);
  for (GuardedFloats* f : {&end, &start}) {
    EXPECT_TRUE(std::isnan(sample_field_cubic(f->data(), 2, 3, kNaN, 1)));
    EXPECT_TRUE(std::isnan(sample_field_cubic(f->data(), 2, 3, 1, kNaN)));
    EXPECT_TRUE(std::isnan(sample_field_cubic(f->data(), 2, 3, kInf, -kInf)));
  }
}

// GoogleTest constructs the fixture anew for each test, so every test starts from a freshly built
// table. Row i holds the six weights for the fraction i / 4096, for taps at offsets -2 to 3 from
// the floor of the position.
class LanczosTest : public ::testing::Test {
 protected:
  LanczosTest() : table_(kLanczosTableFloats) {
    build_lanczos_table(table_.data(), kLanczosResolution);
  }
  const float* row(int i) const { return table_.data() + 6 * i; }
  std::vector<float> table_;
};

TEST_F(LanczosTest, TableEndsAndShortcuts) {
  // These kernel values would be 0 in exact arithmetic, but pi rounded to float leaves a tiny
  // remainder. The table must keep those remainders; only the tap at distance 3 is exactly 0.
  const float l1 = lanczos_kernel(1.0f), l2 = lanczos_kernel(2.0f);
  EXPECT_NEAR(l1, -2.30e-8, 0.01e-8);
  EXPECT_NEAR(l2, 1.15e-8, 0.01e-8);
  const float row0[6] = {l2, l1, 1, l1, l2, 0};
  const float row4096[6] = {0, l2, l1, 1, l1, l2};
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(bits(row(0)[k]), bits(row0[k])) << k;
    EXPECT_EQ(bits(row(4096)[k]), bits(row4096[k])) << k;
  }
}

TEST_F(LanczosTest, RowsAreMirroredAndMatchKnownValues) {
  // ASSERT stops at the first mismatch, so that a broken table does not print thousands of
  // failures.
  for (int i = 0; i <= 4096; ++i)
    for (int k = 0; k < 6; ++k) ASSERT_EQ(bits(row(i)[k]), bits(row(4096 - i)[5 - k])) << i << "," << k;
  const float half[6] = {0.02432f, -0.1351f, 0.6079f, 0.6079f, -0.1351f, 0.02432f};
  const float quarter[6] = {0.03002f, -0.1329f, 0.8901f, 0.2702f, -0.06779f, 0.007356f};
  for (int k = 0; k < 6; ++k) {
    EXPECT_NEAR(row(2048)[k], half[k], 1e-4);
    EXPECT_NEAR(row(1024)[k], quarter[k], 1e-4);
  }
}

TEST_F(LanczosTest, WeightsInterpolateRowsAndClampFractionOne) {
  float w[6];
  // Fraction 1 scales to 4096, and interpolating from there would need a row 4097. The lookup is
  // held to row 4095 instead.
  lanczos_weights(1.0f, table_.data(), w);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(bits(w[k]), bits(row(4095)[k])) << "fraction 1 is row 4095";
  lanczos_weights(0.5f, table_.data(), w);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(bits(w[k]), bits(row(2048)[k]));
  const float t = 0.3f;  // s = 1228.8: between rows 1228 and 1229
  const float s = t * 4096.0f;
  // Scaling by a power of two and this subtraction are both exact, so u carries no rounding of its
  // own. The expected value below then pins the form of the interpolation to the last bit.
  const float u = s - 1228.0f;
  lanczos_weights(t, table_.data(), w);
  for (int k = 0; k < 6; ++k)
    EXPECT_EQ(bits(w[k]), bits((row(1229)[k] - row(1228)[k]) * u + row(1228)[k]));
}

// The weights are not checked: the test passes if no lookup touches memory outside the table.
TEST_F(LanczosTest, WeightLookupStaysInsideTheTable) {
  GuardedFloats end(table_, GuardedFloats::kEnd);
  GuardedFloats start(table_, GuardedFloats::kStart);
  float w[6];
  for (GuardedFloats* t : {&end, &start})
    for (float f : {kNaN, kInf, -kInf, -0.5f, 1.5f, 1e30f, -1e30f, 1.0f, 0.0f, -0.0f})
      lanczos_weights(f, t->data(), w);
}

TEST_F(LanczosTest, ConstantImageSamples) {
  const int h = 16, w = 16;
  const std::vector<float> img = constant_image(h, w, 1.0f);
  auto at = [&](float y, float x) { return sample_image_lanczos(img.data(), h, w, y, x, table_.data()); };
  // Exactly 1 despite the nonzero neighbour weights: each is under 2.98e-8, half a float step
  // below one, and is lost in rounding.
  EXPECT_EQ(at(7, 7), 1.0f);
  EXPECT_NEAR(at(7.5f, 7), 0.9943, 1e-4);
  EXPECT_NEAR(at(7.5f, 7.5f), 0.9886, 1e-4);
  EXPECT_NEAR(at(7.25f, 7), 0.9970, 1e-4);
  // The taps are rows -3 to 2, of which rows 0 to 2 count: 0.6079 - 0.1351 + 0.0243 = 0.4971.
  EXPECT_NEAR(at(-0.5f, 7), 0.4971, 1e-4);
  EXPECT_EQ(at(-3, 7), 0.0f) << "one tap row inside, weight exactly 0";
  EXPECT_EQ(bits(at(-3.01f, 7)), 0u);
  EXPECT_NEAR(at(h + 1.5f, 7), 0.02432, 1e-4);
  EXPECT_NEAR(at(7, w + 1.5f), 0.02432, 1e-4);
  // Floor -1, fraction 1: row 4095 as stored, taps at rows -3..2.
  EXPECT_EQ(row(4095)[3], 0.99999994f);
  EXPECT_NEAR(at(-1e-10f, 7), 1.0, 1e-3);
}

TEST_F(LanczosTest, NaNPixelAtZeroWeightTapPoisonsTheSample) {
  const int h = 10, w = 10;
  std::vector<float> img = constant_image(h, w, 1.0f);
  img[5 * w + 8] = kNaN;  // offset +3 of position (5, 5): weight exactly 0
  EXPECT_TRUE(std::isnan(sample_image_lanczos(img.data(), h, w, 5, 5, table_.data())));
  img[5 * w + 8] = kInf;
  EXPECT_TRUE(std::isnan(sample_image_lanczos(img.data(), h, w, 5, 5, table_.data())));
}

TEST_F(LanczosTest, NaNBitsAreThoseOfX86OnEveryArchitecture) {
  // A NaN made by an invalid operation has the x86 bits (sign set); a NaN
  // from a pixel keeps its own (quieted), also the positive default NaN; the
  // first NaN met in tap order decides.
  using symwarp_harness::from_bits;
  const float plain = from_bits(0x7fc00000u);
  // Quieting sets bit 22 and keeps the rest, so 0xffa00001 comes out as 0xffe00001.
  const float payload = from_bits(0x7fc12345u), signalling = from_bits(0xffa00001u);
  struct Case {
    const char* what;
    float y, x;
    std::vector<std::pair<int, float>> pixels;  // (index, value), in tap order
    uint32_t want;
  };
  const int h = 10, w = 10;
  // With ten columns, index 55 is row 5, column 5 and index 66 is row 6, column 6. Taps run row by
  // row, so a NaN that arises in row 5 wins over one from row 6.
  const Case cases[] = {
      {"inf - inf", 5.5f, 5.5f, {{55, kInf}, {56, -kInf}}, 0xffc00000u},
      {"0 * inf at the zero-weight tap", 5, 5, {{58, kInf}}, 0xffc00000u},
      {"carried default NaN", 5.5f, 5.5f, {{55, plain}}, 0x7fc00000u},
      {"carried payload before inf - inf", 5.5f, 5.5f, {{55, payload}, {66, kInf}, {67, -kInf}},
       0x7fc12345u},
      {"inf - inf before a payload", 5.5f, 5.5f, {{55, kInf}, {56, -kInf}, {66, payload}},
       0xffc00000u},
      {"made NaN before a carried one", 5.5f, 5.5f, {{55, kInf}, {56, -kInf}, {57, plain}},
       0xffc00000u},
      {"signalling NaN comes out quiet", 5.5f, 5.5f, {{55, signalling}}, 0xffe00001u},
  };
  for (const Case& c : cases) {
    std::vector<float> img = constant_image(h, w, 1.0f);
    for (const auto& [index, value] : c.pixels) img[index] = value;
    EXPECT_EQ(bits(sample_image_lanczos(img.data(), h, w, c.y, c.x, table_.data())), c.want)
        << "lanczos, " << c.what;
    // The cubic window (rows and columns 4 to 7 here) holds the same pixels,
    // and its whole-position tap of weight 0 is column + 1.
    if (c.y == 5 && c.x == 5) img[56] = img[58], img[58] = 1.0f;
    EXPECT_EQ(bits(sample_image_cubic(img.data(), h, w, c.y, c.x)), c.want) << "cubic, " << c.what;
  }
}

// Results are dropped, as only the reads matter. The sweep starts and ends with the window wholly
// outside the image, and its uneven steps vary the fraction while the window crosses each edge.
TEST_F(LanczosTest, TapsAcrossEveryEdgeStayInsideTheImage) {
  const int h = 5, w = 7;
  GuardedFloats end(constant_image(h, w, 1.0f), GuardedFloats::kEnd);
  GuardedFloats start(constant_image(h, w, 1.0f), GuardedFloats::kStart);
  for (GuardedFloats* img : {&end, &start})
    for (float y = -4.0f; y <= h + 4.0f; y += 0.37f)
      for (float x = -4.0f; x <= w + 4.0f; x += 0.41f) {
        sample_image_lanczos(img->data(), h, w, y, x, table_.data());
        sample_image_cubic(img->data(), h, w, y, x);
      }
}

}  // namespace
