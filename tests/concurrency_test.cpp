// SPDX-License-Identifier: Apache-2.0
// Many caller threads at once, each call running its own OpenMP team: every
// result must carry the bits of the same call made alone.
#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <thread>
#include <vector>

#include "call_harness.h"
#include "symwarp.h"
#include "test_util.h"

namespace {

using symwarp_harness::run;
using symwarp_harness::same_bits;
using symwarp_harness::WarpCall;
using symwarp_harness::WarpResult;
using symwarp_harness::WarpShape;

// Sizes, samplers and entry points differ from call to call; the batch calls
// mix shared and per-item fields.
std::vector<WarpCall> make_calls() {
  const WarpShape shapes[] = {
      {false, 1, 33, 47, 4, 5, 0, 0}, {false, 1, 16, 64, 3, 3, 1, 0},
      {true, 3, 21, 29, 5, 4, 0, 0},  {true, 4, 9, 40, 2, 6, 1, 1},
      {true, 2, 40, 17, 6, 2, 1, 0},  {false, 1, 1, 61, 1, 7, 1, 0},
      {true, 5, 12, 12, 3, 3, 0, 7},  {false, 1, 50, 3, 8, 2, 0, 0},
  };
  uint32_t seed = 11;
  std::vector<WarpCall> calls;
  for (const WarpShape& s : shapes) {
    WarpCall c;
    static_cast<WarpShape&>(c) = s;
    symwarp_harness::fill_random(c, seed, 6);
    seed += 4;
    // Knots reaching a little past the frame on both sides.
    for (int32_t i = 0; i < s.grid_h; ++i)
      c.knots_y.push_back(-2.0f + i * (s.height + 3.0f) / s.grid_h);
    for (int32_t k = 0; k < s.grid_w; ++k)
      c.knots_x.push_back(-1.0f + k * (s.width + 1.0f) / s.grid_w);
    calls.push_back(std::move(c));
  }
  return calls;
}

TEST(Concurrency, SimultaneousCallersGetTheirOwnResults) {
  const std::vector<WarpCall> calls = make_calls();
  std::vector<WarpResult> alone;
  {
    symwarp_test::ThreadCount team(2);
    for (const WarpCall& c : calls) {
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
