// SPDX-License-Identifier: Apache-2.0
// Vectorised warp rows, compiled once per SIMD target (Highway dynamic
// dispatch). Lanes are pixels: each lane runs the portable per-pixel step
// (warp_row.cpp) with the same operations in the same order, so every target
// writes the same bits as the portable kernels.
#include "warp/simd_targets.h"  // first: fixes the targets built below

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "warp/warp_row_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cstdint>

#include "grid/field_sampler-inl.h"
#include "grid/field_sampler.h"
#include "kernels/image_taps-inl.h"
#include "kernels/index-inl.h"
#include "kernels/lanczos.h"
#include "warp/warp_row.h"
#include "warp/warp_row_simd.h"

HWY_BEFORE_NAMESPACE();
namespace symwarp {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Pixels per pass. A row is warped in passes over runs of this many pixels:
// the field for the whole run, (for Lanczos, both frames' weights,) then
// frame 0, then frame 1. Each loop body is short and its iterations
// independent, so the processor overlaps several of them instead of waiting
// on one long chain of dependent sums. The run's buffers stay small (17 KiB
// of stack at most).
constexpr int64_t kRunPixels = 128;

// Where a run's samples are taken from: each frame's share of the
// displacement per pixel (dy * step, dx * step), frame 0's subtracted from
// the pixel, frame 1's added. At the midpoint both frames share one pair of
// arrays (steps 0.5 and 0.5).
struct RunSteps {
  float* y0;
  float* x0;
  float* y1;  // y0 and x0 again at the midpoint
  float* x1;
};

// Steps of `run` pixels, their field columns from cols, two vectors at a
// time: each vector's field sum is one chain of 16 dependent additions per
// component, and two vectors keep four in flight.
template <class D>
HWY_NOINLINE void RunDisplacementSteps(D d, const FieldRows& rows, int32_t grid_w,
                                       const FieldColumns& cols, int64_t run, float step0,
                                       float step1, const RunSteps& steps) {
  using V = hn::VFromD<D>;
  constexpr int kVectors = 2;
  const int64_t lanes = static_cast<int64_t>(hn::Lanes(d));
  const V share0 = hn::Set(d, step0);
  const V share1 = hn::Set(d, step1);
  const bool apart = steps.y1 != steps.y0;
  const auto store = [&](V dy, V dx, int64_t at) {
    hn::Store(hn::Mul(dy, share0), d, steps.y0 + at);
    hn::Store(hn::Mul(dx, share0), d, steps.x0 + at);
    if (apart) {
      hn::Store(hn::Mul(dy, share1), d, steps.y1 + at);
      hn::Store(hn::Mul(dx, share1), d, steps.x1 + at);
    }
  };
  int64_t i = 0;
  for (; i + kVectors * lanes <= run; i += kVectors * lanes) {
    V dy[kVectors], dx[kVectors];
    SampleFieldPairs<kVectors>(d, rows, grid_w, cols, i, dy, dx);
    for (int k = 0; k < kVectors; ++k) store(dy[k], dx[k], i + k * lanes);
  }
  for (; i < run; i += lanes) {
    V dy, dx;
    SampleFieldPair(d, rows, grid_w, cols, i, &dy, &dx);
    store(dy, dx, i);
  }
}

// Sample positions of the vector of pixels at run offset i (columns
// start + i ...) of row `row_coord`: the frame's step (half_y, half_x: its
// RunSteps pair) backward (frame 0) or forward (frame 1). `lane` holds
// LaneIndices, loaded once per run.
template <bool kForward, class D, class V = hn::VFromD<D>,
          class VI = hn::VFromD<hn::RebindToSigned<D>>>
HWY_INLINE void SamplePositions(D d, V row_coord, VI lane, int64_t start, int64_t i,
                                const float* half_y, const float* half_x, V* y, V* x) {
  const hn::RebindToSigned<D> di;
  const auto column = hn::Add(lane, hn::Set(di, static_cast<int32_t>(start + i)));
  const V fc = hn::ConvertTo(d, column);
  const V hy = hn::Load(d, half_y + i);
  const V hx = hn::Load(d, half_x + i);
  *y = kForward ? hn::Add(row_coord, hy) : hn::Sub(row_coord, hy);
  *x = kForward ? hn::Add(fc, hx) : hn::Sub(fc, hx);
}

// The vectors at run offsets passed[0 .. count) of SampleRun, with every
// form; out of line, so that their registers do not burden its loop.
template <bool kForward, bool kBordered, class Sampler, class D>
HWY_NOINLINE void SamplePassed(D d, const Sampler& sampler, const float* image, int32_t height,
                               int32_t width, float fr, int64_t start, const int64_t* passed,
                               int64_t count, const float* half_y, const float* half_x,
                               Border border, float* out) {
  using V = hn::VFromD<D>;
  const V row_coord = hn::Set(d, fr);
  const auto lane = LaneIndices(hn::RebindToSigned<D>());
  for (int64_t k = 0; k < count; ++k) {
    V y, x;
    SamplePositions<kForward>(d, row_coord, lane, start, passed[k], half_y, half_x, &y, &x);
    hn::StoreU(SampleImage<kBordered>(d, sampler, image, height, width, y, x, border), d,
               out + passed[k]);
  }
}

// One frame's samples for `run` pixels from column `start` of row `fr`.
// The loop takes only the usual vectors (SampleInteriorWeighted); the rare
// forms wait for SamplePassed, so that their code and registers stay out of
// the loop: inline, they made the cubic loop run out of registers and spill.
template <bool kForward, bool kBordered, class Sampler, class D>
HWY_NOINLINE void SampleRun(D d, const Sampler& sampler, const float* image, int32_t height,
                            int32_t width, float fr, int64_t start, int64_t run,
                            const float* half_y, const float* half_x, Border border,
                            float* out) {
  using V = hn::VFromD<D>;
  constexpr int kTaps = Sampler::kTaps;
  const int64_t lanes = static_cast<int64_t>(hn::Lanes(d));
  const V row_coord = hn::Set(d, fr);
  const auto lane = LaneIndices(hn::RebindToSigned<D>());
  int64_t passed[kRunPixels];
  int64_t passed_count = 0;
  for (int64_t i = 0; i < run; i += lanes) {
    V y, x, wy[kTaps], wx[kTaps], sum;
    SamplePositions<kForward>(d, row_coord, lane, start, i, half_y, half_x, &y, &x);
    SampleWeights(d, sampler, y, x, wy, wx);
    if (SampleInteriorWeighted<kTaps, Sampler::kFirstTap>(d, image, height, width, y, x,
                                                          WeightRegs<V>{wy, wx}, &sum)) {
      hn::StoreU(sum, d, out + i);
    } else {
      passed[passed_count++] = i;
    }
  }
  if (passed_count != 0)
    SamplePassed<kForward, kBordered>(d, sampler, image, height, width, fr, start, passed,
                                      passed_count, half_y, half_x, border, out);
}

// Both frames' Lanczos weights for `run` pixels from column `start` of row
// `fr`, vector by vector: frame 0's row and column weights, then frame 1's
// (4 * kLanczosTaps vectors). Taken together because frame 1's weights mostly
// reuse the table rows fetched for frame 0; first every vector's table rows,
// then the fetches (PlanLanczosPair says why).
template <class D>
HWY_NOINLINE void LanczosWeightsRun(D d, const float* table, float fr, int64_t start, int64_t run,
                                    const RunSteps& steps, float* weights) {
  constexpr int kTaps = kLanczosTaps;
  using V = hn::VFromD<D>;
  const int64_t lanes = static_cast<int64_t>(hn::Lanes(d));
  const V row_coord = hn::Set(d, fr);
  const auto lane = LaneIndices(hn::RebindToSigned<D>());
  HWY_ALIGN int32_t offsets[4][kRunPixels];  // rows 0, rows 1, columns 0, columns 1
  HWY_ALIGN float interpolations[4][kRunPixels];
  const auto rows_of = [&](int64_t i, int axis) {
    return LanczosPairRows{offsets[2 * axis] + i, offsets[2 * axis + 1] + i,
                           interpolations[2 * axis] + i, interpolations[2 * axis + 1] + i};
  };
  for (int64_t i = 0; i < run; i += lanes) {
    V y0, x0, y1, x1;
    SamplePositions<false>(d, row_coord, lane, start, i, steps.y0, steps.x0, &y0, &x0);
    SamplePositions<true>(d, row_coord, lane, start, i, steps.y1, steps.x1, &y1, &x1);
    PlanLanczosPair(d, Fraction(y0), Fraction(y1), rows_of(i, 0));
    PlanLanczosPair(d, Fraction(x0), Fraction(x1), rows_of(i, 1));
  }
  for (int64_t i = 0; i < run; i += lanes, weights += 4 * kTaps * lanes) {
    V w[4][kTaps];  // rows 0, columns 0, rows 1, columns 1
    LanczosWeightPair(d, table, rows_of(i, 0), w[0], w[2]);
    LanczosWeightPair(d, table, rows_of(i, 1), w[1], w[3]);
    for (int set = 0; set < 4; ++set)
      for (int k = 0; k < kTaps; ++k) hn::Store(w[set][k], d, weights + (set * kTaps + k) * lanes);
  }
}

// One frame's samples for `run` pixels with the weights LanczosWeightsRun stored.
template <bool kForward, bool kBordered, class Sampler, class D>
HWY_NOINLINE void SampleRunWeighted(D d, const Sampler& sampler, const float* image,
                                    int32_t height, int32_t width, float fr, int64_t start,
                                    int64_t run, const float* half_y, const float* half_x,
                                    const float* weights, Border border, float* out) {
  constexpr int kTaps = Sampler::kTaps;
  using V = hn::VFromD<D>;
  const int64_t lanes = static_cast<int64_t>(hn::Lanes(d));
  const V row_coord = hn::Set(d, fr);
  const auto lane = LaneIndices(hn::RebindToSigned<D>());
  weights += kForward ? 2 * kTaps * lanes : 0;
  for (int64_t i = 0; i < run; i += lanes, weights += 4 * kTaps * lanes) {
    V y, x;
    SamplePositions<kForward>(d, row_coord, lane, start, i, half_y, half_x, &y, &x);
    const StoredWeights w{weights, weights + kTaps * lanes};
    // On AVX-512 the usual vector first, which skips the range check
    // (SampleInteriorWeighted); the others redo its window checks, rarely.
    // Elsewhere trying it first would only add code.
    V sum;
    if (!(kHaveFloorToIndexUnchecked<D> &&
          SampleInteriorWeighted<kTaps, Sampler::kFirstTap>(d, image, height, width, y, x, w,
                                                            &sum))) {
      if constexpr (kBordered) {
        sum = SampleImageBorderedWeighted(d, sampler, image, height, width, y, x, w, border);
      } else {
        sum = SampleImageWeighted<kTaps, Sampler::kFirstTap>(d, image, height, width, y, x, w);
      }
    }
    hn::StoreU(sum, d, out + i);
  }
}

// One row's inputs, fixed while its runs are warped.
template <class Sampler, class D>
struct RowJob {
  Sampler sampler;
  FieldRows field_rows;
  int32_t grid_w;
  const float* src0;
  const float* src1;
  int32_t height;
  int32_t width;
  float fr;  // the row coordinate
  float step0;
  float step1;
  Border border;
};

// Pixels start .. start + run - 1 of the row (whole vectors): the field's
// column half from cols, samples into out0 and out1, all three indexed from
// `start`.
// kBordered: taps outside the frame read as job.border says (the kernels
// without it are those of the zeros mode, the default).
template <bool kBordered, class Sampler, class D>
HWY_INLINE void WarpRun(D d, const RowJob<Sampler, D>& job, int64_t start, int64_t run,
                        const FieldColumns& cols, float* out0, float* out1) {
  HWY_ALIGN float step_y0[kRunPixels], step_x0[kRunPixels];
  HWY_ALIGN float step_y1[kRunPixels], step_x1[kRunPixels];
  const bool midpoint = job.step0 == job.step1;
  const RunSteps steps{step_y0, step_x0, midpoint ? step_y0 : step_y1,
                       midpoint ? step_x0 : step_x1};
  RunDisplacementSteps(d, job.field_rows, job.grid_w, cols, run, job.step0, job.step1, steps);
  if constexpr (Sampler::kPairedWeights) {
    HWY_ALIGN float weights[4 * Sampler::kTaps * kRunPixels];
    LanczosWeightsRun(d, job.sampler.table, job.fr, start, run, steps, weights);
    SampleRunWeighted<false, kBordered>(d, job.sampler, job.src0, job.height, job.width, job.fr,
                                        start, run, steps.y0, steps.x0, weights, job.border,
                                        out0);
    SampleRunWeighted<true, kBordered>(d, job.sampler, job.src1, job.height, job.width, job.fr,
                                       start, run, steps.y1, steps.x1, weights, job.border, out1);
  } else {
    SampleRun<false, kBordered>(d, job.sampler, job.src0, job.height, job.width, job.fr, start,
                                run, steps.y0, steps.x0, job.border, out0);
    SampleRun<true, kBordered>(d, job.sampler, job.src1, job.height, job.width, job.fr, start,
                               run, steps.y1, steps.x1, job.border, out1);
  }
}

template <bool kBordered, class Sampler>
HWY_INLINE void WarpRowWith(const WarpPlan& plan, const WarpRow& row, const Sampler& sampler) {
  using D = hn::ScalableTag<float>;
  const D d;
  const int64_t lanes = static_cast<int64_t>(hn::Lanes(d));
  constexpr size_t kMaxLanes = HWY_MAX_BYTES / sizeof(float);
  static_assert(kRunPixels % kMaxLanes == 0, "runs of whole vectors");
  const int64_t r = row.row;

  // Row half of the field sampler and the row coordinate, once per row.
  const FieldAxis rows = field_axis(plan.row_map[r], plan.grid_h);
  const RowJob<Sampler, D> job{sampler,
                               MakeFieldRows(rows, row.disp_y, row.disp_x, plan.grid_w),
                               static_cast<int32_t>(plan.grid_w),
                               row.src0,
                               row.src1,
                               static_cast<int32_t>(plan.height),
                               static_cast<int32_t>(plan.width),
                               static_cast<float>(r),
                               plan.step0,
                               plan.step1,
                               plan.border};
  float* out0 = row.dst0 + r * plan.width;
  float* out1 = row.dst1 + r * plan.width;

  const int64_t vector_end = plan.width / lanes * lanes;
  for (int64_t start = 0; start < vector_end; start += kRunPixels) {
    WarpRun<kBordered>(d, job, start, std::min(kRunPixels, vector_end - start), plan.columns.from(start),
            out0 + start, out1 + start);
  }
  // The last pixels, fewer than a vector, go through one more vector from
  // copies, so that nothing is read or written past the row: the lanes past
  // it take the last column's field taps, and their samples are dropped.
  if (vector_end < plan.width) {
    HWY_ALIGN int32_t first[kMaxLanes];
    HWY_ALIGN float weight[4][kMaxLanes], tail0[kMaxLanes], tail1[kMaxLanes];
    const int64_t rest = plan.width - vector_end;
    for (int64_t i = 0; i < lanes; ++i) {
      const int64_t c = vector_end + std::min(i, rest - 1);
      first[i] = plan.columns.first[c];
      for (int n = 0; n < 4; ++n) weight[n][i] = plan.columns.weight[n][c];
    }
    const FieldColumns cols{first, {weight[0], weight[1], weight[2], weight[3]}};
    WarpRun<kBordered>(d, job, vector_end, lanes, cols, tail0, tail1);
    std::copy(tail0, tail0 + rest, out0 + vector_end);
    std::copy(tail1, tail1 + rest, out1 + vector_end);
  }
}

// The frame must have at most kSimdMaxFrameElements elements.
void WarpRowCubic(const WarpPlan& plan, const WarpRow& row) {
  WarpRowWith<false>(plan, row, CubicSampler());
}

void WarpRowLanczos(const WarpPlan& plan, const WarpRow& row) {
  WarpRowWith<false>(plan, row, LanczosSampler{plan.lanczos_table});
}

void WarpRowCubicBordered(const WarpPlan& plan, const WarpRow& row) {
  WarpRowWith<true>(plan, row, CubicSampler());
}

void WarpRowLanczosBordered(const WarpPlan& plan, const WarpRow& row) {
  WarpRowWith<true>(plan, row, LanczosSampler{plan.lanczos_table});
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace symwarp
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
// Older Highway (1.0.3 on Debian 12) lacks HWY_DYNAMIC_POINTER; this is how
// later versions define it.
#ifndef HWY_DYNAMIC_POINTER
#if HWY_IDE || ((HWY_TARGETS & (HWY_TARGETS - 1)) == 0)
#define HWY_DYNAMIC_POINTER(FUNC_NAME) &HWY_STATIC_DISPATCH(FUNC_NAME)
#else
#define HWY_DYNAMIC_POINTER(FUNC_NAME) \
  (HWY_DISPATCH_TABLE(FUNC_NAME)[hwy::GetChosenTarget().GetIndex()])
#endif
#endif

namespace symwarp {

HWY_EXPORT(WarpRowCubic);
HWY_EXPORT(WarpRowLanczos);
HWY_EXPORT(WarpRowCubicBordered);
HWY_EXPORT(WarpRowLanczosBordered);

WarpRowFn simd_warp_row(bool lanczos, bool bordered) {
  // Until the first choice the table points at Highway's choosing stub.
  hwy::ChosenTarget& chosen = hwy::GetChosenTarget();
  if (!chosen.IsInitialized()) chosen.Update(hwy::SupportedTargets());
  if (bordered)
    return lanczos ? HWY_DYNAMIC_POINTER(WarpRowLanczosBordered)
                   : HWY_DYNAMIC_POINTER(WarpRowCubicBordered);
  return lanczos ? HWY_DYNAMIC_POINTER(WarpRowLanczos) : HWY_DYNAMIC_POINTER(WarpRowCubic);
}

}  // namespace symwarp
#endif  // HWY_ONCE
