// Vector form of the field sampler in field_sampler.h, one pixel per lane:
// the row half fixed for an image row, and both displacement components at
// the lanes' knot columns. Included once per SIMD target, hence the toggled
// include guard.
#if defined(SYMWARP_GRID_FIELD_SAMPLER_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SYMWARP_GRID_FIELD_SAMPLER_INL_H_
#undef SYMWARP_GRID_FIELD_SAMPLER_INL_H_
#else
#define SYMWARP_GRID_FIELD_SAMPLER_INL_H_
#endif

#include <hwy/highway.h>

#include <algorithm>
#include <cstdint>

#include "grid/field_sampler.h"

HWY_BEFORE_NAMESPACE();
namespace symwarp {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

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

// Both components for kVectors vectors of lanes whose knot columns all lie
// in one interval per vector (tap columns col[k][0..3], column weights
// wx[k]): the tap values are lane-invariant and broadcast. The vectors' sums
// are interleaved term by term, 2 * kVectors independent chains of additions,
// each lane's terms in their order.
template <int kVectors, class D, class V = hn::VFromD<D>>
HWY_INLINE void SumSharedIntervals(D d, const FieldRows& rows, const V (*wx)[4],
                                   const int64_t (*col)[4], V* dy, V* dx) {
  V sum_y[kVectors], sum_x[kVectors];
  for (int k = 0; k < kVectors; ++k) sum_y[k] = sum_x[k] = hn::Zero(d);
  for (int m = 0; m < 4; ++m) {
    const V wy = hn::Set(d, rows.weight[m]);
    for (int n = 0; n < 4; ++n)
      for (int k = 0; k < kVectors; ++k) {
        const V w = hn::Mul(wx[k][n], wy);
        sum_y[k] = hn::Add(sum_y[k], hn::Mul(w, hn::Set(d, rows.line_y[m][col[k][n]])));
        sum_x[k] = hn::Add(sum_x[k], hn::Mul(w, hn::Set(d, rows.line_x[m][col[k][n]])));
      }
  }
  for (int k = 0; k < kVectors; ++k) dy[k] = sum_y[k], dx[k] = sum_x[k];
}

// The first taps and column weights of the vector of columns at c.
template <class D, class V = hn::VFromD<D>>
HWY_INLINE hn::VFromD<hn::RebindToSigned<D>> LoadColumns(D d, const FieldColumns& cols,
                                                         int64_t c, V wx[4]) {
  for (int n = 0; n < 4; ++n) wx[n] = hn::LoadU(d, cols.weight[n] + c);
  return hn::LoadU(hn::RebindToSigned<D>(), cols.first + c);
}

// The smaller of the first taps of the vector's end columns: the lowest of
// the vector when the knot map rises (callers check every lane against it).
template <class D>
HWY_INLINE int32_t LowestFirstTap(D d, const FieldColumns& cols, int64_t c) {
  return std::min(cols.first[c], cols.first[c + static_cast<int64_t>(hn::Lanes(d)) - 1]);
}

// Both displacement components at the vector of columns at c (one row half,
// one column half per lane): the 16 clamped taps of each, rows outer, columns
// inner, each term (column weight * row weight) * value from +0.0.
//
// Neighbouring pixels usually share their knot interval, so the tap values
// are lane-invariant and are broadcast; lanes spread over two neighbouring
// intervals select between two broadcasts; anything else gathers.
template <class D, class V = hn::VFromD<D>>
HWY_INLINE void SampleFieldPair(D d, const FieldRows& rows, int32_t grid_w,
                                const FieldColumns& cols, int64_t c, V* dy, V* dx) {
  const hn::RebindToSigned<D> di;
  using VI = hn::VFromD<decltype(di)>;
  V wx[1][4];
  const VI first = LoadColumns(d, cols, c, wx[0]);
  V wy[4];
  for (int m = 0; m < 4; ++m) wy[m] = hn::Set(d, rows.weight[m]);

  const int32_t lo = LowestFirstTap(d, cols, c);
  const VI above = hn::Sub(first, hn::Set(di, lo));
  const auto at_lo = hn::RebindMask(d, hn::Eq(above, hn::Zero(di)));
  const int64_t last = grid_w - 1;

  if (hn::AllTrue(d, at_lo)) {
    int64_t col[1][4];
    for (int n = 0; n < 4; ++n) col[0][n] = clamp_index(int64_t{lo} + n, last);
    SumSharedIntervals<1>(d, rows, wx, col, dy, dx);
    return;
  }
  V sum_y = hn::Zero(d), sum_x = hn::Zero(d);
  if (hn::AllTrue(di, hn::Eq(hn::And(above, hn::Set(di, ~1)), hn::Zero(di)))) {
    int64_t col[5];
    for (int n = 0; n < 5; ++n) col[n] = clamp_index(int64_t{lo} + n, last);
    for (int m = 0; m < 4; ++m)
      for (int n = 0; n < 4; ++n) {
        const V w = hn::Mul(wx[0][n], wy[m]);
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
        const V w = hn::Mul(wx[0][n], wy[m]);
        sum_y = hn::Add(sum_y, hn::Mul(w, hn::GatherIndex(d, rows.line_y[m], col[n])));
        sum_x = hn::Add(sum_x, hn::Mul(w, hn::GatherIndex(d, rows.line_x[m], col[n])));
      }
  }
  *dy = sum_y;
  *dx = sum_x;
}

// SampleFieldPair for the kVectors vectors of columns from c on: interleaved
// when every vector's lanes share one knot interval (the usual case), one
// vector after the other otherwise.
template <int kVectors, class D, class V = hn::VFromD<D>>
HWY_INLINE void SampleFieldPairs(D d, const FieldRows& rows, int32_t grid_w,
                                 const FieldColumns& cols, int64_t c, V* dy, V* dx) {
  const hn::RebindToSigned<D> di;
  const int64_t lanes = static_cast<int64_t>(hn::Lanes(d));
  const int64_t last = grid_w - 1;
  V wx[kVectors][4];
  int64_t col[kVectors][4];
  for (int k = 0; k < kVectors; ++k) {
    const int64_t ck = c + k * lanes;
    const auto first = LoadColumns(d, cols, ck, wx[k]);
    const int32_t lo = cols.first[ck];
    if (!hn::AllTrue(di, hn::Eq(first, hn::Set(di, lo)))) {
      for (int j = 0; j < kVectors; ++j)
        SampleFieldPair(d, rows, grid_w, cols, c + j * lanes, dy + j, dx + j);
      return;
    }
    // Written out rather than through clamp_taps, which cost 2% here.
    for (int n = 0; n < 4; ++n) col[k][n] = clamp_index(int64_t{lo} + n, last);
  }
  SumSharedIntervals<kVectors>(d, rows, wx, col, dy, dx);
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace symwarp
HWY_AFTER_NAMESPACE();

#endif  // toggled include guard
