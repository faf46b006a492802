// Drives both entry points with sizes, knots, fields, flags and pixels taken
// from the input. Every kernel choice must write the same bits as the
// portable kernels into every output element; each batch item must equal a
// single call on it; a refused call must leave the outputs untouched.
// ASan and UBSan catch any access outside the exactly sized arrays.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "fuzz_input.h"
#include "symwarp.h"
#include "warp/dispatch.h"

namespace {

using symwarp_fuzz::bits;
using symwarp_fuzz::fail;
using symwarp_fuzz::take_float;

constexpr int32_t kMaxSide = 64;
constexpr int32_t kMaxBatch = 4;
constexpr int32_t kMaxGrid = 8;

// Every output element is read into this, so none can be optimised away.
volatile uint32_t g_sink;

enum Arg { kSrc0, kSrc1, kDst0, kDst1, kDispY, kDispX, kKnotsY, kKnotsX, kArgCount };
enum Size { kBatch, kHeight, kWidth, kGridH, kGridW, kSizeCount };

struct Call {
  bool batch_entry;
  int32_t size[kSizeCount];
  int32_t use_lanczos, shared_grid;
  std::vector<float> src0, src1, disp_y, disp_x, knots_y, knots_x;
  int null_arg = -1;  // which pointer to pass as null, or -1
};

struct Outputs {
  int32_t status;
  std::vector<float> dst0, dst1;
};

std::vector<float> take_knots(FuzzedDataProvider& in, int32_t count, int32_t pixels) {
  std::vector<float> knots(count);
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: {  // evenly spread over the frame, or past it
      const float first = static_cast<float>(in.ConsumeIntegralInRange<int32_t>(-4, 4));
      const int32_t span = pixels + in.ConsumeIntegralInRange<int32_t>(-1, 8);
      const float step =
          count > 1 ? static_cast<float>(span) / static_cast<float>(count - 1) : 0.0f;
      for (int32_t i = 0; i < count; ++i) knots[i] = first + step * static_cast<float>(i);
      break;
    }
    case 1: {  // increasing with uneven steps, possibly repeated knots
      float at = take_float(in, static_cast<float>(pixels));
      for (float& k : knots) {
        k = at;
        at = at + std::fabs(take_float(in, static_cast<float>(pixels)));
      }
      break;
    }
    default:  // anything, in any order
      for (float& k : knots) k = take_float(in, static_cast<float>(pixels) * 2.0f);
  }
  return knots;
}

// Frames: a cheap pseudo-random base pattern with a few values from the input.
std::vector<float> take_frames(FuzzedDataProvider& in, size_t count, uint32_t seed) {
  std::vector<float> v(count);
  uint32_t state = seed * 2654435761u + 1u;
  for (float& f : v) {
    state = state * 1664525u + 1013904223u;
    f = static_cast<float>(state >> 8) * (1.0f / 16777216.0f) - 0.5f;
  }
  const int overrides = in.ConsumeIntegralInRange<int>(0, 8);
  for (int k = 0; k < overrides && count; ++k)
    v[in.ConsumeIntegralInRange<size_t>(0, count - 1)] = take_float(in, 4.0f);
  return v;
}

Call take_call(FuzzedDataProvider& in) {
  Call c;
  c.batch_entry = in.ConsumeBool();
  c.size[kBatch] = c.batch_entry ? in.ConsumeIntegralInRange<int32_t>(1, kMaxBatch) : 1;
  // Mostly small frames: every edge case fits in a few pixels, and small
  // calls keep the executions fast.
  const int32_t side = in.ConsumeBool() ? kMaxSide : 16;
  c.size[kHeight] = in.ConsumeIntegralInRange<int32_t>(1, side);
  c.size[kWidth] = in.ConsumeIntegralInRange<int32_t>(1, side);
  c.size[kGridH] = in.ConsumeIntegralInRange<int32_t>(1, kMaxGrid);
  c.size[kGridW] = in.ConsumeIntegralInRange<int32_t>(1, kMaxGrid);
  const int32_t flags[] = {0, 1, 2, -1, std::numeric_limits<int32_t>::min()};
  c.use_lanczos = in.PickValueInArray(flags);
  c.shared_grid = in.PickValueInArray(flags);
  const int32_t batch = c.size[kBatch], h = c.size[kHeight], w = c.size[kWidth];
  const int32_t gh = c.size[kGridH], gw = c.size[kGridW];

  c.knots_y = take_knots(in, gh, h);
  c.knots_x = take_knots(in, gw, w);
  const size_t fields = size_t(gh) * gw * (c.batch_entry && c.shared_grid == 0 ? batch : 1);
  const float reach = static_cast<float>(2 * std::max(h, w) + 8);  // beyond every edge
  c.disp_y.resize(fields);
  c.disp_x.resize(fields);
  if (in.ConsumeBool()) {  // one uniform shift: exact positions, many pixels on an edge
    const float dy = take_float(in, reach), dx = take_float(in, reach);
    std::fill(c.disp_y.begin(), c.disp_y.end(), dy);
    std::fill(c.disp_x.begin(), c.disp_x.end(), dx);
  } else {
    for (size_t i = 0; i < fields; ++i) {
      c.disp_y[i] = take_float(in, reach);
      c.disp_x[i] = take_float(in, reach);
    }
  }
  const size_t frames = size_t(batch) * h * w;
  c.src0 = take_frames(in, frames, 1);
  c.src1 = take_frames(in, frames, 2);

  // Now and then a refused call: one bad size (not batch for the single
  // entry) or one null pointer.
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: {
      const int which = in.ConsumeIntegralInRange<int>(c.batch_entry ? kBatch : kHeight, kGridW);
      const int32_t bad[] = {0, -1, std::numeric_limits<int32_t>::min()};
      c.size[which] = in.PickValueInArray(bad);
      break;
    }
    case 1:
      c.null_arg = in.ConsumeIntegralInRange<int>(0, kArgCount - 1);
      break;
    default:
      break;
  }
  return c;
}

Outputs run(const Call& c, uint32_t sentinel) {
  const size_t frames = c.src0.size();
  Outputs out{-1, std::vector<float>(frames, symwarp_fuzz::from_bits(sentinel)),
              std::vector<float>(frames, symwarp_fuzz::from_bits(sentinel ^ 1u))};
  const float* arg[kArgCount] = {c.src0.data(),   c.src1.data(),   out.dst0.data(),
                                 out.dst1.data(), c.disp_y.data(), c.disp_x.data(),
                                 c.knots_y.data(), c.knots_x.data()};
  if (c.null_arg >= 0) arg[c.null_arg] = nullptr;
  float* dst0 = const_cast<float*>(arg[kDst0]);
  float* dst1 = const_cast<float*>(arg[kDst1]);
  const int32_t* s = c.size;
  out.status =
      c.batch_entry
          ? fused_symmetric_warp_batch(arg[kSrc0], arg[kSrc1], dst0, dst1, arg[kDispY],
                                       arg[kDispX], s[kBatch], s[kHeight], s[kWidth], s[kGridH],
                                       s[kGridW], arg[kKnotsY], arg[kKnotsX], c.use_lanczos,
                                       c.shared_grid)
          : fused_symmetric_warp(arg[kSrc0], arg[kSrc1], dst0, dst1, arg[kDispY], arg[kDispX],
                                 s[kHeight], s[kWidth], s[kGridH], s[kGridW], arg[kKnotsY],
                                 arg[kKnotsX], c.use_lanczos);
  return out;
}

bool valid(const Call& c) {
  if (c.null_arg >= 0) return false;
  for (int k = 0; k < kSizeCount; ++k)
    if (c.size[k] <= 0) return false;
  return true;
}

void expect_same_bits(const float* a, const float* b, size_t n, const char* what) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    if (bits(a[i]) != bits(b[i])) {
      std::fprintf(stderr, "element %zu: %08x vs %08x\n", i, bits(a[i]), bits(b[i]));
      fail(what);
    }
    sum += bits(a[i]);
  }
  g_sink = sum;
}

// Item n of a valid batch call as a single call.
Call item_of(const Call& c, int32_t n) {
  Call one = c;
  one.batch_entry = false;
  one.size[kBatch] = 1;
  const size_t frame = size_t(c.size[kHeight]) * c.size[kWidth];
  const size_t field = size_t(c.size[kGridH]) * c.size[kGridW];
  const size_t f0 = n * frame, g0 = c.shared_grid ? 0 : n * field;
  one.src0.assign(c.src0.begin() + f0, c.src0.begin() + f0 + frame);
  one.src1.assign(c.src1.begin() + f0, c.src1.begin() + f0 + frame);
  one.disp_y.assign(c.disp_y.begin() + g0, c.disp_y.begin() + g0 + field);
  one.disp_x.assign(c.disp_x.begin() + g0, c.disp_x.begin() + g0 + field);
  return one;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int threads = in.ConsumeIntegralInRange<int>(1, 3);
  const Call c = take_call(in);
  omp_set_num_threads(threads);

  // Quiet NaNs with payloads the library never computes mark unwritten elements.
  constexpr uint32_t kSentinel = 0x7fa5a5a0u;
  symwarp::force_portable_for_test(true);
  const Outputs reference = run(c, kSentinel);
  const size_t frames = c.src0.size();
  if (!valid(c)) {
    if (reference.status != SYMWARP_ERROR) fail("refused call did not return SYMWARP_ERROR");
    for (size_t i = 0; i < frames; ++i)
      if (bits(reference.dst0[i]) != kSentinel || bits(reference.dst1[i]) != (kSentinel ^ 1u))
        fail("refused call wrote an output");
    symwarp::force_portable_for_test(false);
    return 0;
  }
  if (reference.status != SYMWARP_OK) fail("valid call did not return SYMWARP_OK");

  // Another sentinel per run: an element no run writes differs between runs.
  std::vector<int64_t> targets = symwarp::available_targets_for_test();
  targets.push_back(symwarp::kAutomaticTarget);
  uint32_t sentinel = kSentinel;
  for (int64_t target : targets) {
    symwarp::force_target_for_test(target);
    sentinel += 2;
    const Outputs got = run(c, sentinel);
    if (got.status != SYMWARP_OK) fail(symwarp::target_name_for_test(target));
    expect_same_bits(got.dst0.data(), reference.dst0.data(), frames, "dst0 differs from portable");
    expect_same_bits(got.dst1.data(), reference.dst1.data(), frames, "dst1 differs from portable");
  }
  symwarp::force_portable_for_test(false);

  if (c.batch_entry) {
    const size_t frame = size_t(c.size[kHeight]) * c.size[kWidth];
    for (int32_t n = 0; n < c.size[kBatch]; ++n) {
      const Outputs one = run(item_of(c, n), kSentinel + 1000);
      expect_same_bits(one.dst0.data(), reference.dst0.data() + n * frame, frame,
                       "batch item differs from single call (dst0)");
      expect_same_bits(one.dst1.data(), reference.dst1.data() + n * frame, frame,
                       "batch item differs from single call (dst1)");
    }
  }
  return 0;
}
