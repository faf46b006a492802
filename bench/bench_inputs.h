// The benchmark problem: a frame pair of height x width with a displacement
// field of a few pixels on a knot grid of the given spacing whose last knot
// lies on or past the last pixel (65 x 65 knots for 4096 x 4096 at 64).
#ifndef SYMWARP_BENCH_BENCH_INPUTS_H
#define SYMWARP_BENCH_BENCH_INPUTS_H

#include <cstdint>
#include <random>
#include <vector>

#include "call_harness.h"
#include "symwarp.h"

namespace symwarp_bench {

// All items share the field: one batch call for more than one item.
struct Problem : symwarp_harness::WarpCall {
  std::vector<float> dst0, dst1;

  Problem(int32_t h, int32_t w, int32_t items = 1, int32_t spacing = 64, float reach = 3.0f) {
    batch_entry = items > 1;
    batch = items, height = h, width = w, shared_grid = 1;
    grid_h = (h - 1 + spacing - 1) / spacing + 1;
    grid_w = (w - 1 + spacing - 1) / spacing + 1;
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> pixel(0.0f, 1.0f), motion(-reach, reach);
    const size_t frames = frames_floats();
    src0.resize(frames);
    src1.resize(frames);
    for (size_t i = 0; i < frames; ++i) src0[i] = pixel(rng), src1[i] = pixel(rng);
    dst0.assign(frames, 0.0f);
    dst1.assign(frames, 0.0f);
    disp_y.resize(field_floats());
    disp_x.resize(disp_y.size());
    for (size_t i = 0; i < disp_y.size(); ++i) disp_y[i] = motion(rng), disp_x[i] = motion(rng);
    for (int32_t i = 0; i < grid_h; ++i) knots_y.push_back(float(i * spacing));
    for (int32_t i = 0; i < grid_w; ++i) knots_x.push_back(float(i * spacing));
  }

  // One call of the library on the whole problem, into dst0 and dst1.
  int32_t warp(bool lanczos) {
    use_lanczos = lanczos ? 1 : 0;
    return symwarp_harness::call_warp(
        *this, symwarp_harness::arrays_of(*this, dst0.data(), dst1.data()));
  }
};

}  // namespace symwarp_bench

#endif
