// SPDX-License-Identifier: Apache-2.0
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

#include "call_harness.h"
#include "fuzz_input.h"
#include "symwarp.h"
#include "warp/dispatch.h"

namespace {

using symwarp_fuzz::fail;
using symwarp_fuzz::fail_if_different;
using symwarp_fuzz::take_float;
using symwarp_harness::bit_difference;
using symwarp_harness::bits;
using symwarp_harness::ForcedTarget;
using symwarp_harness::WarpCall;
using symwarp_harness::WarpResult;

constexpr int32_t kMaxSide = 64;
constexpr int32_t kMaxBatch = 4;
constexpr int32_t kMaxGrid = 8;

// A call as the input describes it: valid, or refused for one bad size or
// one null pointer. The arrays always have the sizes of the valid call.
struct FuzzCall {
  WarpCall call;
  int32_t symwarp_harness::WarpShape::*bad_size = nullptr;  // set to bad_value, or none
  int32_t bad_value = 0;
  int null_array = -1;  // the symwarp_harness::Array passed as null, or -1
  bool valid() const { return bad_size == nullptr && null_array < 0; }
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

FuzzCall take_call(FuzzedDataProvider& in) {
  FuzzCall fuzz;
  WarpCall& c = fuzz.call;
  c.batch_entry = in.ConsumeBool();
  c.batch = c.batch_entry ? in.ConsumeIntegralInRange<int32_t>(1, kMaxBatch) : 1;
  // Mostly small frames: every edge case fits in a few pixels, and small
  // calls keep the executions fast.
  const int32_t side = in.ConsumeBool() ? kMaxSide : 16;
  c.height = in.ConsumeIntegralInRange<int32_t>(1, side);
  c.width = in.ConsumeIntegralInRange<int32_t>(1, side);
  c.grid_h = in.ConsumeIntegralInRange<int32_t>(1, kMaxGrid);
  c.grid_w = in.ConsumeIntegralInRange<int32_t>(1, kMaxGrid);
  const int32_t flags[] = {0, 1, 2, -1, std::numeric_limits<int32_t>::min()};
  c.use_lanczos = in.PickValueInArray(flags);
  c.shared_grid = in.PickValueInArray(flags);
  const int32_t h = c.height, w = c.width;

  c.knots_y = take_knots(in, c.grid_h, h);
  c.knots_x = take_knots(in, c.grid_w, w);
  const size_t fields = c.fields_floats();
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
  c.src0 = take_frames(in, c.frames_floats(), 1);
  c.src1 = take_frames(in, c.frames_floats(), 2);

  // Now and then a refused call: one bad size (not batch for the single
  // entry) or one null pointer.
  using symwarp_harness::WarpShape;
  int32_t WarpShape::*const sizes[] = {&WarpShape::batch, &WarpShape::height, &WarpShape::width,
                                       &WarpShape::grid_h, &WarpShape::grid_w};
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: {
      fuzz.bad_size = sizes[in.ConsumeIntegralInRange<int>(c.batch_entry ? 0 : 1, 4)];
      const int32_t bad[] = {0, -1, std::numeric_limits<int32_t>::min()};
      fuzz.bad_value = in.PickValueInArray(bad);
      break;
    }
    case 1:
      fuzz.null_array = in.ConsumeIntegralInRange<int>(0, symwarp_harness::kArrayCount - 1);
      break;
    default:
      break;
  }
  return fuzz;
}

// Runs the call into outputs that hold `sentinel` (dst0) and sentinel ^ 1
// (dst1) beforehand.
WarpResult run(const FuzzCall& fuzz, uint32_t sentinel) {
  const WarpCall& c = fuzz.call;
  WarpResult out{-1, std::vector<float>(c.frames_floats(), symwarp_harness::from_bits(sentinel)),
                 std::vector<float>(c.frames_floats(), symwarp_harness::from_bits(sentinel ^ 1u))};
  symwarp_harness::WarpShape shape = c;
  if (fuzz.bad_size) shape.*fuzz.bad_size = fuzz.bad_value;
  symwarp_harness::WarpArrays arrays =
      symwarp_harness::arrays_of(c, out.dst0.data(), out.dst1.data());
  if (fuzz.null_array >= 0) arrays[fuzz.null_array] = nullptr;
  out.status = symwarp_harness::call_warp(shape, arrays);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int threads = in.ConsumeIntegralInRange<int>(1, 3);
  const FuzzCall c = take_call(in);
  omp_set_num_threads(threads);

  // Quiet NaNs with payloads the library never computes mark unwritten elements.
  constexpr uint32_t kSentinel = 0x7fa5a5a0u;
  const size_t frames = c.call.frames_floats();
  WarpResult reference;
  {
    ForcedTarget portable(symwarp::kPortableTarget);
    reference = run(c, kSentinel);
  }
  if (!c.valid()) {
    if (reference.status != SYMWARP_ERROR) fail("refused call did not return SYMWARP_ERROR");
    for (size_t i = 0; i < frames; ++i)
      if (bits(reference.dst0[i]) != kSentinel || bits(reference.dst1[i]) != (kSentinel ^ 1u))
        fail("refused call wrote an output");
    return 0;
  }
  if (reference.status != SYMWARP_OK) fail("valid call did not return SYMWARP_OK");

  // Another sentinel per run: an element no run writes differs between runs.
  std::vector<int64_t> targets = symwarp::available_targets_for_test();
  targets.push_back(symwarp::kAutomaticTarget);
  uint32_t sentinel = kSentinel;
  for (int64_t target : targets) {
    ForcedTarget forced(target);
    sentinel += 2;
    fail_if_different(bit_difference(run(c, sentinel), reference),
                      symwarp::target_name_for_test(target));
  }

  if (c.call.batch_entry) {
    const size_t frame = c.call.frame_floats();
    for (int32_t n = 0; n < c.call.batch; ++n) {
      const WarpResult one = run(FuzzCall{symwarp_harness::item_of(c.call, n)}, kSentinel + 1000);
      const char* what = "batch item against a single call";
      fail_if_different(bit_difference(one.dst0.data(), reference.dst0.data() + n * frame, frame,
                                       "dst0"), what);
      fail_if_different(bit_difference(one.dst1.data(), reference.dst1.data() + n * frame, frame,
                                       "dst1"), what);
    }
  }
  return 0;
}
