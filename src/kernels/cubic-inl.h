// Vector forms of the cubic kernels in cubic.h, one pixel per lane: the
// weights and the edge-clamped field sampler. Included once per SIMD target
// (Highway's foreach_target), hence the toggled include guard.
#if defined(SYMWARP_KERNELS_CUBIC_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SYMWARP_KERNELS_CUBIC_INL_H_
#undef SYMWARP_KERNELS_CUBIC_INL_H_
#else
#define SYMWARP_KERNELS_CUBIC_INL_H_
#endif

#include <hwy/highway.h>

#include <algorithm>
#include <cstdint>

#include "kernels/cubic.h"
#include "kernels/index.h"

HWY_BEFORE_NAMESPACE();
namespace symwarp {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// cubic_weights for every lane: the same four nested forms, operation by
// operation.
template <class D, class V = hn::VFromD<D>>
HWY_INLINE void CubicWeights(D d, V t, V w[4]) {
  const V one = hn::Set(d, 1.0f);
  const V a = hn::Add(t, one);
  const V b = hn::Sub(one, t);
  const V e = hn::Sub(hn::Set(d, 2.0f), t);
  const V outer_a = hn::Set(d, 3.75f), outer_b = hn::Set(d, 0.75f), outer_c = hn::Set(d, 6.0f),
          outer_d = hn::Set(d, 3.0f);
  const V inner_a = hn::Set(d, 1.25f), inner_b = hn::Set(d, 2.25f);
  w[0] = hn::Add(hn::Mul(hn::Sub(hn::Mul(hn::Sub(outer_a, hn::Mul(a, outer_b)), a), outer_c), a),
                 outer_d);
  w[1] = hn::Add(hn::Mul(hn::Mul(hn::Sub(hn::Mul(t, inner_a), inner_b), t), t), one);
  w[2] = hn::Add(hn::Mul(hn::Mul(hn::Sub(hn::Mul(b, inner_a), inner_b), b), b), one);
  w[3] = hn::Add(hn::Mul(hn::Sub(hn::Mul(hn::Sub(outer_a, hn::Mul(e, outer_b)), e), outer_c), e),
                 outer_d);
}

// floor(v) as int32 where |floor(v)| < 2^31, else 0 (floor_index_or(f, 0)).
template <class D, class V = hn::VFromD<D>>
HWY_INLINE hn::VFromD<hn::RebindToSigned<D>> FloorIndexOrZero(D d, V floor_v) {
  const auto in_range = hn::Lt(hn::Abs(floor_v), hn::Set(d, kIndexLimit));
  return hn::ConvertTo(hn::RebindToSigned<D>(), hn::IfThenElseZero(in_range, floor_v));
}

// 0, 1, 2, ... in the lanes: a load from a constant, where Iota may build
// the vector in memory lane by lane and stall on reading it back.
template <class DI>
HWY_INLINE hn::VFromD<DI> LaneIndices(DI di) {
  alignas(64) static constexpr int32_t kIndices[64] = {
      0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
      22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
      44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
  static_assert(HWY_MAX_BYTES / sizeof(int32_t) <= 64, "more lanes than indices");
  return hn::Load(di, kIndices);
}

// The smaller of the first and the last lane, without a trip through memory.
template <class D, class V = hn::VFromD<D>>
HWY_INLINE hn::TFromD<D> MinOfEndLanes(D d, V v) {
  return hn::GetLane(hn::Min(v, hn::Reverse(d, v)));
}

// Field tap index clamped to [0, last], as field_axis does.
HWY_INLINE int64_t ClampIndex(int64_t i, int64_t last) {
  i = i < 0 ? 0 : i;
  return i > last ? last : i;
}

// Row half of the field sampler, fixed for an image row: the four clamped
// tap lines of both components and the row weights. (Plain data: vectors of
// some targets cannot be struct members.)
struct FieldRows {
  const float* line_y[4];
  const float* line_x[4];
  float weight[4];
};

HWY_INLINE FieldRows MakeFieldRows(const FieldAxis& rows, const float* disp_y,
                                   const float* disp_x, int64_t grid_w) {
  FieldRows f;
  for (int m = 0; m < 4; ++m) {
    f.line_y[m] = disp_y + rows.index[m] * grid_w;
    f.line_x[m] = disp_x + rows.index[m] * grid_w;
    f.weight[m] = rows.weight[m];
  }
  return f;
}

// Both displacement components at the lanes' knot columns gx (one row half,
// one column half per lane): the 16 clamped taps of each, rows outer, columns
// inner, each term (column weight * row weight) * value from +0.0.
//
// Neighbouring pixels usually share their knot interval, so the tap values
// are lane-invariant and are broadcast; lanes spread over two neighbouring
// intervals select between two broadcasts; anything else gathers.
template <class D, class V = hn::VFromD<D>>
HWY_INLINE void SampleFieldPair(D d, const FieldRows& rows, int32_t grid_w, V gx, V* dy,
                                V* dx) {
  const hn::RebindToSigned<D> di;
  using VI = hn::VFromD<decltype(di)>;
  const V fx = hn::Floor(gx);
  V wx[4];
  CubicWeights(d, hn::Sub(gx, fx), wx);
  const VI first = hn::Sub(FloorIndexOrZero(d, fx), hn::Set(di, 1));
  V wy[4];
  for (int m = 0; m < 4; ++m) wy[m] = hn::Set(d, rows.weight[m]);

  const int32_t lo = MinOfEndLanes(di, first);
  const VI above = hn::Sub(first, hn::Set(di, lo));
  const auto at_lo = hn::RebindMask(d, hn::Eq(above, hn::Zero(di)));
  const int64_t last = grid_w - 1;

  V sum_y = hn::Zero(d), sum_x = hn::Zero(d);
  if (hn::AllTrue(d, at_lo)) {
    int64_t col[4];
    for (int n = 0; n < 4; ++n) col[n] = ClampIndex(int64_t{lo} + n, last);
    for (int m = 0; m < 4; ++m)
      for (int n = 0; n < 4; ++n) {
        const V w = hn::Mul(wx[n], wy[m]);
        sum_y = hn::Add(sum_y, hn::Mul(w, hn::Set(d, rows.line_y[m][col[n]])));
        sum_x = hn::Add(sum_x, hn::Mul(w, hn::Set(d, rows.line_x[m][col[n]])));
      }
  } else if (hn::AllTrue(di, hn::Eq(hn::And(above, hn::Set(di, ~1)), hn::Zero(di)))) {
    int64_t col[5];
    for (int n = 0; n < 5; ++n) col[n] = ClampIndex(int64_t{lo} + n, last);
    for (int m = 0; m < 4; ++m)
      for (int n = 0; n < 4; ++n) {
        const V w = hn::Mul(wx[n], wy[m]);
        const V vy = hn::IfThenElse(at_lo, hn::Set(d, rows.line_y[m][col[n]]),
                                    hn::Set(d, rows.line_y[m][col[n + 1]]));
        const V vx = hn::IfThenElse(at_lo, hn::Set(d, rows.line_x[m][col[n]]),
                                    hn::Set(d, rows.line_x[m][col[n + 1]]));
        sum_y = hn::Add(sum_y, hn::Mul(w, vy));
        sum_x = hn::Add(sum_x, hn::Mul(w, vx));
      }
  } else {
    VI col[4];
    for (int n = 0; n < 4; ++n)
      col[n] = hn::Min(hn::Max(hn::Add(first, hn::Set(di, n)), hn::Zero(di)),
                       hn::Set(di, static_cast<int32_t>(last)));
    for (int m = 0; m < 4; ++m)
      for (int n = 0; n < 4; ++n) {
        const V w = hn::Mul(wx[n], wy[m]);
        sum_y = hn::Add(sum_y, hn::Mul(w, hn::GatherIndex(d, rows.line_y[m], col[n])));
        sum_x = hn::Add(sum_x, hn::Mul(w, hn::GatherIndex(d, rows.line_x[m], col[n])));
      }
  }
  *dy = sum_y;
  *dx = sum_x;
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace symwarp
HWY_AFTER_NAMESPACE();

#endif  // toggled include guard
