// SPDX-License-Identifier: Apache-2.0
// Side-by-side throughput in one process, contenders alternating: the OpenCV
// pipeline a user would build for the same job, a plain copy of the frames
// (the memory floor), the portable kernels and the library as shipped; on all
// threads and on one; then the per-call overhead on small frames. Each row
// gives the share of its timed calls' time stolen from this process's CPUs by
// the hypervisor, with '!' above 3% (the figures are then disturbed).
//
//   symwarp_compare [--size=4096] [--spacing=64] [--threads=N] [--reps=7]
//                   [--single-reps=3] [--small-reps=300] [--no-single] [--no-small]
//
// --spacing is the knot spacing in pixels of the large frames' field (1: one
// knot per pixel, dense optical flow), every spacing carrying the same smooth
// motion (bench_inputs.h); OpenCV's pipeline resizes that grid to full size
// as it would any other.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench_inputs.h"
#include "bench_util.h"
#include "steal.h"
#include "warp/dispatch.h"

namespace {

using symwarp_bench::median;
using symwarp_bench::parse_int;
using symwarp_bench::Problem;
using symwarp_bench::StealMeter;

struct Options {
  int size = 4096;
  int spacing = Problem::kMotionSpacing;
  int threads = omp_get_max_threads();
  int reps = 7;          // timed calls per contender, all threads
  int single_reps = 3;   // timed calls per contender, one thread
  int small_reps = 300;  // calls per timing (at most) of the 64^2 / 256^2 runs
  bool single = true;
  bool small = true;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (parse_int(a, "--size", &o.size) || parse_int(a, "--spacing", &o.spacing) ||
        parse_int(a, "--threads", &o.threads) ||
        parse_int(a, "--reps", &o.reps) || parse_int(a, "--single-reps", &o.single_reps) ||
        parse_int(a, "--small-reps", &o.small_reps))
      continue;
    if (!std::strcmp(a, "--no-single")) {
      o.single = false;
    } else if (!std::strcmp(a, "--no-small")) {
      o.small = false;
    } else {
      std::printf(
          "usage: %s [--size=N] [--spacing=N] [--threads=N] [--reps=N] [--single-reps=N]\n"
          "          [--small-reps=N] [--no-single] [--no-small]\n",
          argv[0]);
      std::exit(std::strcmp(a, "--help") ? 2 : 0);
    }
  }
  o.size = std::max(o.size, 8);
  o.spacing = std::max(o.spacing, 1);
  o.threads = std::max(o.threads, 1);
  o.reps = std::max(o.reps, 1);
  o.single_reps = std::max(o.single_reps, 1);
  o.small_reps = std::max(o.small_reps, 1);
  return o;
}

void set_threads(int n) {
  omp_set_num_threads(n);
  cv::setNumThreads(n);
}

// The OpenCV version of the warp: both field components resized to full
// size (bicubic), the two pairs of sample maps built in a parallel loop, and
// each frame remapped with zero outside. Buffers are kept between calls.
class OpenCvPipeline {
 public:
  explicit OpenCvPipeline(Problem& p)
      : p_(p),
        field_y_(p.grid_h, p.grid_w, CV_32F, p.disp_y.data()),
        field_x_(p.grid_h, p.grid_w, CV_32F, p.disp_x.data()) {}

  void run(bool lanczos) {
    const cv::Size size(p_.width, p_.height);
    cv::resize(field_y_, dy_, size, 0, 0, cv::INTER_CUBIC);
    cv::resize(field_x_, dx_, size, 0, 0, cv::INTER_CUBIC);
    map0x_.create(size, CV_32F), map0y_.create(size, CV_32F);
    map1x_.create(size, CV_32F), map1y_.create(size, CV_32F);
    cv::parallel_for_(cv::Range(0, p_.height), [&](const cv::Range& rows) {
      for (int r = rows.start; r < rows.end; ++r) {
        const float* dy = dy_.ptr<float>(r);
        const float* dx = dx_.ptr<float>(r);
        float *x0 = map0x_.ptr<float>(r), *y0 = map0y_.ptr<float>(r);
        float *x1 = map1x_.ptr<float>(r), *y1 = map1y_.ptr<float>(r);
        for (int c = 0; c < p_.width; ++c) {
          const float hy = dy[c] * 0.5f, hx = dx[c] * 0.5f;
          x0[c] = float(c) - hx, y0[c] = float(r) - hy;
          x1[c] = float(c) + hx, y1[c] = float(r) + hy;
        }
      }
    });
    const int interpolation = lanczos ? cv::INTER_LANCZOS4 : cv::INTER_CUBIC;
    cv::Mat src0(size, CV_32F, p_.src0.data()), src1(size, CV_32F, p_.src1.data());
    cv::Mat dst0(size, CV_32F, p_.dst0.data()), dst1(size, CV_32F, p_.dst1.data());
    cv::remap(src0, dst0, map0x_, map0y_, interpolation, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::remap(src1, dst1, map1x_, map1y_, interpolation, cv::BORDER_CONSTANT, cv::Scalar(0));
  }

 private:
  Problem& p_;
  cv::Mat field_y_, field_x_, dy_, dx_, map0x_, map0y_, map1x_, map1y_;
};

void copy_frames(Problem& p) {
  const int64_t w = p.width;
#pragma omp parallel for schedule(static)
  for (int64_t r = 0; r < p.height; ++r) {
    std::memcpy(p.dst0.data() + r * w, p.src0.data() + r * w, sizeof(float) * size_t(w));
    std::memcpy(p.dst1.data() + r * w, p.src1.data() + r * w, sizeof(float) * size_t(w));
  }
}

void warp_portable(Problem& p, bool lanczos) {
  symwarp_harness::ForcedTarget portable(symwarp::kPortableTarget);
  p.warp(lanczos);
}

double seconds(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Contender {
  std::string name;
  std::function<void()> run;
  std::vector<double> times;
};

// Idle time before each timed run, so that the previous contender's worker
// threads (OpenMP's and OpenCV's pools both spin a while after a parallel
// loop) have gone to sleep and do not compete for the cores.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

// Runs the contenders in turn, `reps` rounds, and returns the median Mpx/s
// of each (output pixels of one pair). Each timed call follows an untimed one
// of the same contender, as in a loop of calls: its threads are awake and its
// data cached again after the idle time (on a virtual machine an idle vCPU's
// core serves other guests meanwhile, and the first call after it is slow).
// `steal` accumulates over the timed calls.
std::vector<double> race(std::vector<Contender>& cs, int reps, double pixels, StealMeter* steal) {
  for (int r = 0; r < reps; ++r)
    for (auto& c : cs) {
      settle();
      c.run();
      steal->start();
      c.times.push_back(seconds(c.run));
      steal->stop();
    }
  std::vector<double> mpx;
  for (auto& c : cs) mpx.push_back(pixels / median(c.times) / 1e6);
  return mpx;
}

// How the library's output on `p` differs from the portable kernels' in
// bits; "" when it does not.
std::string difference_from_portable(Problem& p, bool lanczos) {
  const symwarp_harness::WarpResult got{p.warp(lanczos), p.dst0, p.dst1};
  warp_portable(p, lanczos);
  return symwarp_harness::bit_difference(got, {SYMWARP_OK, p.dst0, p.dst1});
}

const char* sampler_name(bool lanczos) { return lanczos ? "Lanczos-3" : "cubic"; }

void all_threads(Problem& p, const Options& o) {
  std::printf(
      "\n== %d x %d, knot spacing %d, %d threads, median of %d calls (Mpx/s = output pixels of "
      "one pair)\n",
      p.height, p.width, o.spacing, o.threads, o.reps);
  std::printf("%-10s %10s %10s %10s %10s %12s %14s %8s\n", "sampler", "copy", "OpenCV",
              "portable", "symwarp", "vs OpenCV", "vs portable", "steal");
  set_threads(o.threads);
  OpenCvPipeline cv_pipeline(p);
  const double pixels = double(p.height) * p.width;
  for (bool lanczos : {false, true}) {
    std::vector<Contender> cs = {
        {"copy", [&] { copy_frames(p); }, {}},
        {"OpenCV", [&] { cv_pipeline.run(lanczos); }, {}},
        {"portable", [&] { warp_portable(p, lanczos); }, {}},
        {"symwarp", [&] { p.warp(lanczos); }, {}},
    };
    StealMeter steal;
    const std::vector<double> mpx = race(cs, o.reps, pixels, &steal);
    char text[32];
    std::printf("%-10s %10.0f %10.0f %10.0f %10.0f %11.2fx %13.2fx %8s\n", sampler_name(lanczos),
                mpx[0], mpx[1], mpx[2], mpx[3], mpx[3] / mpx[1], mpx[3] / mpx[2],
                steal_text(steal, text, sizeof(text)));
  }
}

void one_thread(Problem& p, const Options& o) {
  std::printf("\n== %d x %d, knot spacing %d, 1 thread, median of %d calls\n", p.height, p.width,
              o.spacing, o.single_reps);
  std::printf("%-10s %10s %10s %10s %12s %14s %8s\n", "sampler", "OpenCV", "portable",
              "symwarp", "vs OpenCV", "vs portable", "steal");
  set_threads(1);
  OpenCvPipeline cv_pipeline(p);
  const double pixels = double(p.height) * p.width;
  for (bool lanczos : {false, true}) {
    std::vector<Contender> cs = {
        {"OpenCV", [&] { cv_pipeline.run(lanczos); }, {}},
        {"portable", [&] { warp_portable(p, lanczos); }, {}},
        {"symwarp", [&] { p.warp(lanczos); }, {}},
    };
    StealMeter steal;
    const std::vector<double> mpx = race(cs, o.single_reps, pixels, &steal);
    char text[32];
    std::printf("%-10s %10.0f %10.0f %10.0f %11.2fx %13.2fx %8s\n", sampler_name(lanczos),
                mpx[0], mpx[1], mpx[2], mpx[2] / mpx[0], mpx[2] / mpx[1],
                steal_text(steal, text, sizeof(text)));
  }
  set_threads(o.threads);
}

// Time per call on small frames, where fixed costs (the Lanczos table, the
// thread team) dominate. Each timing covers up to small_reps calls, fewer
// when calls are slow, so that it lasts about 50 ms.
void small_frames(const Options& o) {
  std::printf("\n== per-call time on small frames, %d threads, median of 5 timings\n", o.threads);
  std::printf("%-10s %-6s %12s %12s %12s %8s\n", "sampler", "size", "OpenCV us", "symwarp us",
              "vs OpenCV", "steal");
  set_threads(o.threads);
  for (int size : {64, 256})
    for (bool lanczos : {false, true}) {
      Problem p(size, size);
      OpenCvPipeline cv_pipeline(p);
      const double one_call = std::max(seconds([&] { cv_pipeline.run(lanczos); }),
                                       seconds([&] { p.warp(lanczos); }));
      const int calls = std::max(1, std::min(o.small_reps, int(0.05 / std::max(one_call, 1e-7))));
      std::vector<Contender> cs = {
          {"OpenCV", [&] { for (int i = 0; i < calls; ++i) cv_pipeline.run(lanczos); }, {}},
          {"symwarp", [&] { for (int i = 0; i < calls; ++i) p.warp(lanczos); }, {}},
      };
      StealMeter steal;
      const std::vector<double> mpx = race(cs, 5, double(size) * size * calls, &steal);
      char text[32];
      const double us_cv = double(size) * size / mpx[0], us_lib = double(size) * size / mpx[1];
      std::printf("%-10s %-6s %12.1f %12.1f %11.2fx %8s\n", sampler_name(lanczos),
                  (std::to_string(size) + "^2").c_str(), us_cv, us_lib, us_cv / us_lib,
                  steal_text(steal, text, sizeof(text)));
    }
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  const std::vector<int64_t> targets = symwarp::available_targets_for_test();
  std::printf("symwarp kernels here:");
  for (int64_t t : targets) std::printf(" %s", symwarp::target_name_for_test(t));
  std::printf("; OpenCV %s, %d threads available\n", CV_VERSION, omp_get_max_threads());

  Problem p(o.size, o.size, 1, o.spacing);
  for (bool lanczos : {false, true}) {
    const std::string difference = difference_from_portable(p, lanczos);
    if (!difference.empty()) {
      std::printf("error: %s output differs from the portable kernels: %s\n",
                  sampler_name(lanczos), difference.c_str());
      return 1;
    }
  }
  std::printf("library output is bit-identical to the portable kernels (both samplers)\n");
  std::printf("steal: share of the timed calls' CPU time the hypervisor gave to others, "
              "'!' above %.0f%% (disturbed)\n",
              100.0 * symwarp_bench::kDisturbedStealShare);

  all_threads(p, o);
  if (o.single) one_thread(p, o);
  if (o.small) small_frames(o);
  return 0;
}
