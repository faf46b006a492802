// SPDX-License-Identifier: Apache-2.0
// 400 fixed hostile calls (cubic and Lanczos, single and batch, NaN,
// infinities, huge and denormal values, unordered and non-finite knots,
// refused sizes) whose outputs were recorded on x86-64 as one digest per
// call (tests/data/fixed-calls.txt), and 160 calls with dense knot grids
// (one knot per pixel to one every four, even and uneven, some closer than
// pixels, now and then NaN, infinite or huge knot values;
// tests/data/fixed-dense-calls.txt, recorded with the kernels from before
// the vector field sampler read dense knots through windows). Every kernel
// this build and CPU run, on any architecture, must write exactly those bits.
//
// The calls come from a generator of our own (no standard distributions,
// whose results differ between standard libraries) that turns integers into
// floats with correctly rounded operations only, so they are the same on
// every platform; the file also records a digest of all inputs to prove it.
//
// To record both files again (on x86-64, after a deliberate change of bits):
//   SYMWARP_TEST_RECORD_FIXED_CALLS=tests/data fixed_calls_test
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "call_harness.h"
#include "knots.h"
#include "special_values.h"
#include "symwarp.h"
#include "test_util.h"

namespace {

using symwarp_harness::WarpCall;
using symwarp_test::Digest;

// SplitMix64.
class Generator {
 public:
  explicit Generator(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // An integer in [lo, hi].
  int32_t integer(int32_t lo, int32_t hi) {
    return lo + static_cast<int32_t>(next() % static_cast<uint64_t>(int64_t{hi} - lo + 1));
  }
  // True with probability percent / 100.
  bool percent(int percent) { return integer(0, 99) < percent; }
  // A multiple of 1/64 in [-reach, reach] (rounded to float for large reach).
  float value(int32_t reach) { return static_cast<float>(integer(-reach * 64, reach * 64)) / 64.0f; }

 private:
  uint64_t state_;
};

// One of the special values these calls were recorded with.
float special(Generator& g) {
  const int count = static_cast<int>(symwarp_harness::kRecordedSpecialCount);
  return symwarp_harness::special_float(static_cast<size_t>(g.integer(0, count - 1)));
}

std::vector<float> values(Generator& g, size_t n, int32_t reach, int special_percent) {
  std::vector<float> v(n);
  for (float& f : v) f = g.percent(special_percent) ? special(g) : g.value(reach);
  return v;
}

std::vector<float> knots(Generator& g, int32_t count, int32_t size) {
  std::vector<float> k(static_cast<size_t>(count));
  switch (g.integer(0, 3)) {
    case 0:  // even over the frame
      k = symwarp_harness::even_knots(count, size);
      break;
    case 1: {  // uneven and increasing, from before the frame to past it
      float p = static_cast<float>(g.integer(-8, 2));
      for (float& f : k) f = p, p += static_cast<float>(g.integer(0, 2 * size)) / 8.0f;
      break;
    }
    case 2:  // any order, repeats
      for (float& f : k) f = static_cast<float>(g.integer(-3, size + 3));
      break;
    default:  // dense: several knots between neighbouring pixels
      for (int32_t i = 0; i < count; ++i) k[i] = static_cast<float>(i * g.integer(1, 12)) / 8.0f;
      break;
  }
  if (g.percent(8)) k[g.integer(0, count - 1)] = special(g);
  return k;
}

WarpCall make_call(Generator& g) {
  WarpCall c;
  c.batch_entry = g.percent(35);
  c.batch = c.batch_entry ? g.integer(1, 3) : 1;
  c.height = g.integer(1, 9);
  c.width = g.percent(15) ? g.integer(34, 70) : g.integer(1, 33);
  c.grid_h = g.integer(1, 5);
  c.grid_w = g.integer(1, 6);
  const int32_t flags[] = {0, 0, 1, 1, 2, -1};
  c.use_lanczos = flags[g.integer(0, 5)];
  c.shared_grid = c.batch_entry ? flags[g.integer(0, 5)] : 0;
  c.knots_y = knots(g, c.grid_h, c.height);
  c.knots_x = knots(g, c.grid_w, c.width);
  const size_t fields = c.fields_floats();
  const int32_t reaches[] = {2, 4, 40, 1 << 20};
  const int32_t reach = reaches[g.integer(0, 3)];
  const int field_special = g.percent(50) ? 0 : 6;
  c.disp_y = values(g, fields, reach, field_special);
  c.disp_x = values(g, fields, reach, field_special);
  const size_t frames = c.frames_floats();
  const int pixel_special = g.percent(50) ? 0 : 4;
  c.src0 = values(g, frames, 4, pixel_special);
  c.src1 = values(g, frames, 4, pixel_special);
  // Now and then a size the library must refuse (the arrays keep their
  // lengths from the sizes above).
  if (g.percent(3)) {
    int32_t* sizes[] = {&c.batch, &c.height, &c.width, &c.grid_h, &c.grid_w};
    *sizes[g.integer(c.batch_entry ? 0 : 1, 4)] = g.percent(50) ? 0 : -g.integer(1, 5);
  }
  return c;
}

// Knots for `size` pixels one to four pixels apart, or a little closer than
// pixels, from before pixel 0 to the last pixel or past it, in eighths of a
// pixel (exact in float); now and then one knot not finite or huge.
std::vector<float> dense_knots(Generator& g, int32_t size) {
  const int32_t layout = g.integer(0, 5);
  const int32_t even_gap = layout == 0 ? 8 : g.integer(9, 32);
  const float first = static_cast<float>(g.integer(-16, 4)) / 8.0f;
  const float end = static_cast<float>(size - 1) + static_cast<float>(g.integer(0, 16)) / 8.0f;
  std::vector<float> k = symwarp_harness::knots_until(first, end, [&](size_t n) {
    int32_t gap = even_gap;                        // 0, 1: even
    if (layout == 2) gap = 8 * g.integer(1, 4);    // whole pixels, uneven
    if (layout == 3) gap = g.integer(8, 32);       // eighths, uneven
    if (layout == 4) gap = n % 20 < 14 ? 8 : 16;   // runs of 1 and 2
    if (layout == 5) gap = g.integer(3, 8);        // closer than pixels
    return static_cast<float>(gap) / 8.0f;
  });
  const int32_t last = static_cast<int32_t>(k.size()) - 1;
  if (g.percent(5)) k[static_cast<size_t>(g.integer(0, last))] = special(g);
  return k;
}

WarpCall make_dense_call(Generator& g) {
  WarpCall c;
  c.batch_entry = g.percent(25);
  c.batch = c.batch_entry ? g.integer(1, 2) : 1;
  c.height = g.integer(1, 8);
  c.width = g.integer(17, 160);
  c.use_lanczos = g.integer(0, 1);
  c.shared_grid = c.batch_entry ? g.integer(0, 1) : 0;
  c.knots_y = dense_knots(g, c.height);
  c.knots_x = dense_knots(g, c.width);
  c.grid_h = static_cast<int32_t>(c.knots_y.size());
  c.grid_w = static_cast<int32_t>(c.knots_x.size());
  const size_t fields = c.fields_floats();
  const int32_t reaches[] = {2, 4, 40};
  const int32_t reach = reaches[g.integer(0, 2)];
  const int field_special = g.percent(50) ? 0 : g.percent(50) ? 1 : 5;
  c.disp_y = values(g, fields, reach, field_special);
  c.disp_x = values(g, fields, reach, field_special);
  const size_t frames = c.frames_floats();
  c.src0 = values(g, frames, 4, 0);
  c.src1 = values(g, frames, 4, 0);
  return c;
}

// One set of fixed calls and the file of its recorded digests.
struct CallSet {
  const char* file;
  uint64_t seed;
  int count;
  WarpCall (*make)(Generator& g);

  std::vector<WarpCall> calls() const {
    Generator g(seed);
    std::vector<WarpCall> v;
    for (int i = 0; i < count; ++i) v.push_back(make(g));
    return v;
  }
};

const CallSet kHostileCalls{"fixed-calls.txt", 0x5eed0011, 400, make_call};
const CallSet kDenseCalls{"fixed-dense-calls.txt", 0x5eed0030, 160, make_dense_call};

uint64_t inputs_digest(const std::vector<WarpCall>& calls) {
  Digest d;
  for (const WarpCall& c : calls) {
    for (int32_t v : {int32_t{c.batch_entry}, c.batch, c.height, c.width, c.grid_h, c.grid_w,
                      c.use_lanczos, c.shared_grid})
      d.add(static_cast<uint32_t>(v));
    for (const auto* v : {&c.knots_y, &c.knots_x, &c.disp_y, &c.disp_x, &c.src0, &c.src1})
      d.add(*v);
  }
  return d.value();
}

// Status and both outputs of one call, the outputs filled with -7 before.
// The outputs take the arrays' lengths, which a refused size does not change.
uint64_t output_digest(const WarpCall& c) {
  std::vector<float> dst0(c.src0.size(), -7.0f), dst1(c.src1.size(), -7.0f);
  const int32_t status =
      symwarp_harness::call_warp(c, symwarp_harness::arrays_of(c, dst0.data(), dst1.data()));
  Digest d;
  d.add(static_cast<uint32_t>(status));
  d.add(dst0);
  d.add(dst1);
  return d.value();
}

struct Recorded {
  uint64_t inputs = 0;
  std::vector<uint64_t> outputs;
};

// Lines: "inputs <hex>", then "<index> <hex>" per call; '#' starts a comment.
Recorded read_recorded(const std::string& path) {
  Recorded r;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string key, hex;
    fields >> key >> hex;
    const uint64_t value = std::strtoull(hex.c_str(), nullptr, 16);
    if (key == "inputs")
      r.inputs = value;
    else
      r.outputs.push_back(value);
  }
  return r;
}

void record(const CallSet& set, const std::string& dir) {
  const std::vector<WarpCall> calls = set.calls();
  std::ofstream out(dir + "/" + set.file);
  out << "# Digests (FNV-1a 64) of the " << set.count << " calls of fixed_calls_test.cpp ("
      << set.file << "): first of\n"
      << "# every input, then per call of its status and both outputs. Recorded on\n"
      << "# x86-64; every architecture and kernel must reproduce them.\n";
  char line[64];
  std::snprintf(line, sizeof line, "inputs %016llx\n",
                static_cast<unsigned long long>(inputs_digest(calls)));
  out << line;
  for (int i = 0; i < set.count; ++i) {
    std::snprintf(line, sizeof line, "%d %016llx\n", i,
                  static_cast<unsigned long long>(output_digest(calls[i])));
    out << line;
  }
}

void expect_recorded_bits(const CallSet& set) {
  if (const char* dir = std::getenv("SYMWARP_TEST_RECORD_FIXED_CALLS")) {
    record(set, dir);
    GTEST_SKIP() << "recorded " << dir << "/" << set.file;
  }
  const std::vector<WarpCall> calls = set.calls();
  const Recorded want = read_recorded(symwarp_test::data_path(set.file));
  ASSERT_EQ(want.outputs.size(), static_cast<size_t>(set.count));
  ASSERT_EQ(inputs_digest(calls), want.inputs) << "the generator made other calls than on x86-64";
  for (int64_t target : symwarp::available_targets_for_test()) {
    symwarp_harness::ForcedTarget forced(target);
    for (int threads : {1, 3}) {
      symwarp_test::ThreadCount team(threads);
      int failures = 0;
      for (int i = 0; i < set.count && failures < 5; ++i) {
        const bool same = output_digest(calls[i]) == want.outputs[i];
        EXPECT_TRUE(same) << "call " << i << ": " << symwarp_harness::describe(calls[i])
                          << ", kernels "
                          << symwarp::target_name_for_test(target) << ", " << threads
                          << " threads";
        failures += same ? 0 : 1;
      }
    }
  }
}

TEST(FixedCalls, EveryKernelWritesTheBitsRecordedOnX86) { expect_recorded_bits(kHostileCalls); }

TEST(FixedCalls, DenseKnotGridsGiveTheBitsRecordedBeforeTheirWindowedReads) {
  expect_recorded_bits(kDenseCalls);
}

}  // namespace
