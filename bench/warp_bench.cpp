// SPDX-License-Identifier: Apache-2.0
// Google Benchmark over frame sizes, both samplers, single and batch calls,
// and thread counts. Mpx/s counts output pixels of one pair per second.
//
//   symwarp_bench [--sizes=256,1024,4096] [--threads=1,N] [--batch=4]
//                 [--spacing=64] [--rough] [--target=portable|AVX3|AVX2|SSE4|...]
//                 [--uniform=D]
//                 [Google Benchmark flags, e.g. --benchmark_filter=lanczos]
//
// Sizes run from 256 to 8192 (square frames); --spacing lists the knot
// spacings in pixels (1: one knot per pixel, a dense field such as optical
// flow gives; default 64), every spacing carrying the same smooth motion
// unless --rough gives each knot its own (bench_inputs.h); N is the default
// OpenMP team. --target times one kernel choice instead of the
// automatic one (names as listed by --target=list). --uniform gives every
// knot the displacement D in both components instead of random ones up to
// 3 pixels: then every vector of samples away from the frame's edges takes
// the usual one-window path, and all its lanes one Lanczos table row per
// axis. Each benchmark reports steal%, the share of its time the hypervisor
// gave to others on this process's CPUs, and is labelled "disturbed" above
// 3%.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "bench_util.h"
#include "steal.h"
#include "warp/dispatch.h"

namespace {

// A flag whose value this program cannot read ends it, rather than
// running with the value read as 0.
[[noreturn]] void bad_value(const char* arg) {
  std::fprintf(stderr, "%s: expected a whole number or a comma-separated list of them\n", arg);
  std::exit(2);
}

// Takes this program's own flags out of argv, leaving Google Benchmark's.
struct Options {
  std::vector<int> sizes = {256, 1024, 4096};
  std::vector<int> threads = {1, omp_get_max_threads()};
  std::vector<int> spacings = {64};
  int batch = 4;
  std::string target;
  std::optional<float> uniform;  // every knot's displacement, if given
  bool rough = false;            // a random displacement per knot at any spacing

  Options(int* argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
      const char* a = argv[i];
      if (!std::strncmp(a, "--sizes=", 8)) {
        if (!symwarp_bench::parse_int_list(a + 8, &sizes)) bad_value(a);
      } else if (!std::strncmp(a, "--threads=", 10)) {
        if (!symwarp_bench::parse_int_list(a + 10, &threads)) bad_value(a);
      } else if (!std::strncmp(a, "--spacing=", 10)) {
        if (!symwarp_bench::parse_int_list(a + 10, &spacings) ||
            *std::min_element(spacings.begin(), spacings.end()) < 1)
          bad_value(a);
      } else if (!std::strncmp(a, "--batch=", 8)) {
        if (!symwarp_bench::parse_int(a, "--batch", &batch)) bad_value(a);
      } else if (!std::strcmp(a, "--rough")) {
        rough = true;
      } else if (!std::strncmp(a, "--target=", 9)) {
        target = a + 9;
      } else if (!std::strncmp(a, "--uniform=", 10)) {
        uniform = std::strtof(a + 10, nullptr);
      } else {
        argv[kept++] = argv[i];
      }
    }
    *argc = kept;
    if (threads.size() == 2 && threads[0] == threads[1]) threads.pop_back();
  }
};

// One problem at a time: benchmarks of the same shape run one after another,
// so the frames are built once per shape without holding every size at once.
symwarp_bench::Problem& problem(int size, int items, int spacing, bool rough,
                                std::optional<float> uniform) {
  static std::unique_ptr<symwarp_bench::Problem> current;
  static int current_spacing = 0;
  if (!current || current->height != size || current->batch != items ||
      current_spacing != spacing) {
    current.reset();
    current = std::make_unique<symwarp_bench::Problem>(size, size, items, spacing, rough);
    current_spacing = spacing;
    if (uniform) {
      std::fill(current->disp_y.begin(), current->disp_y.end(), *uniform);
      std::fill(current->disp_x.begin(), current->disp_x.end(), *uniform);
    }
  }
  return *current;
}

void warp(benchmark::State& state, int size, int items, int spacing, bool lanczos, int threads,
          const Options& o) {
  omp_set_num_threads(threads);
  symwarp_bench::Problem& p = problem(size, items, spacing, o.rough, o.uniform);
  symwarp_bench::StealMeter steal;
  steal.start();
  for (auto _ : state) {
    if (p.warp(lanczos) != SYMWARP_OK) state.SkipWithError("warp failed");
    benchmark::ClobberMemory();
  }
  steal.stop();
  if (steal.share() >= 0) state.counters["steal%"] = 100.0 * steal.share();
  if (steal.disturbed()) state.SetLabel("disturbed");
  const double pixels = double(p.batch) * p.height * p.width;
  state.counters["Mpx/s"] =
      benchmark::Counter(pixels * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

}  // namespace

// Forces the kernel choice named `name`; false if there is none here.
bool force_target(const std::string& name) {
  for (int64_t target : symwarp::available_targets_for_test())
    if (name == symwarp::target_name_for_test(target)) {
      symwarp::force_target_for_test(target);
      return true;
    }
  return false;
}

int main(int argc, char** argv) {
  const Options o(&argc, argv);
  if (!o.target.empty() && !force_target(o.target)) {
    std::fprintf(stderr, "kernel choices here:");
    for (int64_t target : symwarp::available_targets_for_test())
      std::fprintf(stderr, " %s", symwarp::target_name_for_test(target));
    std::fprintf(stderr, "\n");
    return o.target == "list" ? 0 : 2;
  }
  std::vector<int> item_counts = {1};
  if (o.batch > 1) item_counts.push_back(o.batch);
  for (int size : o.sizes)
    for (int items : item_counts)
      for (int spacing : o.spacings)
        for (bool lanczos : {false, true})
          for (int threads : o.threads) {
            const std::string name = std::string(lanczos ? "lanczos" : "cubic") +
                                     (items > 1 ? "/batch" + std::to_string(items) : "/single") +
                                     "/" + std::to_string(size) + "/spacing:" +
                                     std::to_string(spacing) + "/threads:" +
                                     std::to_string(threads);
            benchmark::RegisterBenchmark(name.c_str(), warp, size, items, spacing, lanczos,
                                         threads, o)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
          }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
