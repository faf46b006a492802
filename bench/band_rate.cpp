// SPDX-License-Identifier: Apache-2.0
// One thread's share of an all-core call, measured alone: warps a band of
// rows x width pixels (the benchmark field) on one thread, over and over, and
// prints its median Mpx/s. bench/figures.py starts one copy pinned to every
// core at once, each with that core's share of the frame, to see what each
// core delivers while all are busy:
//
//   OMP_NUM_THREADS=1 taskset -c 3 symwarp_band_rate --rows=273 --width=4096 --lanczos=1
//
// The sum of the copies' rates is what a schedule that balanced the rows
// between the threads could reach; the number of copies times the slowest one
// is what a static schedule of equal blocks gets, whose call ends with its
// slowest thread.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_inputs.h"
#include "bench_util.h"

int main(int argc, char** argv) {
  using symwarp_bench::parse_int;
  int rows = 273, width = 4096, lanczos = 0, seconds = 2;
  for (int i = 1; i < argc; ++i) {
    if (parse_int(argv[i], "--rows", &rows) || parse_int(argv[i], "--width", &width) ||
        parse_int(argv[i], "--lanczos", &lanczos) || parse_int(argv[i], "--seconds", &seconds))
      continue;
    std::fprintf(stderr, "usage: %s [--rows=N] [--width=N] [--lanczos=0|1] [--seconds=N]\n",
                 argv[0]);
    return std::strcmp(argv[i], "--help") ? 2 : 0;
  }
  if (rows < 1 || width < 1 || seconds < 1) {
    std::fprintf(stderr, "rows, width and seconds must be positive\n");
    return 2;
  }
  symwarp_bench::Problem problem(rows, width);
  if (problem.warp(lanczos != 0) != SYMWARP_OK) {
    std::fprintf(stderr, "the warp failed\n");
    return 1;
  }
  using Clock = std::chrono::steady_clock;
  std::vector<double> times;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end || times.size() < 3) {
    const auto start = Clock::now();
    problem.warp(lanczos != 0);
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::printf("%.1f Mpx/s\n", double(rows) * width / symwarp_bench::median(times) / 1e6);
  return 0;
}
