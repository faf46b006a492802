// Many caller threads at once, each call running its own OpenMP team: every
// result must carry the bits of the same call made alone.
#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <thread>
#include <vector>

#include "hardening_util.h"
#include "symwarp.h"
#include "test_util.h"

namespace {

using symwarp_test::first_bit_difference;
using symwarp_test::random_floats;

struct Call {
  bool batch_entry;
  int32_t batch, height, width, grid_h, grid_w, use_lanczos, shared_grid;
  std::vector<float> src0, src1, disp_y, disp_x, knots_y, knots_x;
};

struct Result {
  int32_t status;
  std::vector<float> dst0, dst1;
};

// Sizes, samplers and entry points differ from call to call; the batch calls
// mix shared and per-item fields.
std::vector<Call> make_calls() {
  struct Shape {
    bool batch_entry;
    int32_t batch, height, width, grid_h, grid_w, use_lanczos, shared_grid;
  } shapes[] = {
      {false, 1, 33, 47, 4, 5, 0, 0}, {false, 1, 16, 64, 3, 3, 1, 0},
      {true, 3, 21, 29, 5, 4, 0, 0},  {true, 4, 9, 40, 2, 6, 1, 1},
      {true, 2, 40, 17, 6, 2, 1, 0},  {false, 1, 1, 61, 1, 7, 1, 0},
      {true, 5, 12, 12, 3, 3, 0, 7},  {false, 1, 50, 3, 8, 2, 0, 0},
  };
  uint32_t seed = 11;
  std::vector<Call> calls;
  for (const Shape& s : shapes) {
    Call c{s.batch_entry, s.batch, s.height, s.width, s.grid_h, s.grid_w, s.use_lanczos,
           s.shared_grid};
    const size_t frames = size_t(s.batch) * s.height * s.width;
    const size_t fields = size_t(s.grid_h) * s.grid_w * (s.shared_grid ? 1 : s.batch);
    c.src0 = random_floats(frames, seed++, -1, 1);
    c.src1 = random_floats(frames, seed++, -1, 1);
    c.disp_y = random_floats(fields, seed++, -6, 6);
    c.disp_x = random_floats(fields, seed++, -6, 6);
    // Knots reaching a little past the frame on both sides.
    for (int32_t i = 0; i < s.grid_h; ++i)
      c.knots_y.push_back(-2.0f + i * (s.height + 3.0f) / s.grid_h);
    for (int32_t k = 0; k < s.grid_w; ++k)
      c.knots_x.push_back(-1.0f + k * (s.width + 1.0f) / s.grid_w);
    calls.push_back(std::move(c));
  }
  return calls;
}

Result run(const Call& c) {
  const size_t frames = c.src0.size();
  Result r{-1, std::vector<float>(frames, -7.0f), std::vector<float>(frames, -7.0f)};
  r.status = c.batch_entry
                 ? fused_symmetric_warp_batch(c.src0.data(), c.src1.data(), r.dst0.data(),
                                              r.dst1.data(), c.disp_y.data(), c.disp_x.data(),
                                              c.batch, c.height, c.width, c.grid_h, c.grid_w,
                                              c.knots_y.data(), c.knots_x.data(), c.use_lanczos,
                                              c.shared_grid)
                 : fused_symmetric_warp(c.src0.data(), c.src1.data(), r.dst0.data(), r.dst1.data(),
                                        c.disp_y.data(), c.disp_x.data(), c.height, c.width,
                                        c.grid_h, c.grid_w, c.knots_y.data(), c.knots_x.data(),
                                        c.use_lanczos);
  return r;
}

bool same_bits(const Result& a, const Result& b) {
  return a.status == b.status &&
         first_bit_difference(a.dst0.data(), b.dst0.data(), a.dst0.size()) == -1 &&
         first_bit_difference(a.dst1.data(), b.dst1.data(), a.dst1.size()) == -1;
}

TEST(Concurrency, SimultaneousCallersGetTheirOwnResults) {
  const std::vector<Call> calls = make_calls();
  std::vector<Result> alone;
  {
    symwarp_test::ThreadCount team(2);
    for (const Call& c : calls) {
      alone.push_back(run(c));
      ASSERT_EQ(alone.back().status, SYMWARP_OK);
    }
  }

  // Callers share the read-only inputs: several read the same arrays at once.
  constexpr int kCallers = 16, kRounds = 6;
  std::atomic<int> ready{0};
  std::vector<int> mismatches(kCallers, 0);
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; ++t)
    callers.emplace_back([&, t] {
      omp_set_num_threads(1 + t % 3);  // per caller: teams of 1, 2 and 3 threads
      ready.fetch_add(1);
      while (ready.load() < kCallers) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        const size_t k = (t + round * 3) % calls.size();
        if (!same_bits(run(calls[k]), alone[k])) ++mismatches[t];
      }
    });
  for (std::thread& caller : callers) caller.join();
  for (int t = 0; t < kCallers; ++t) EXPECT_EQ(mismatches[t], 0) << "caller " << t;
}

}  // namespace
