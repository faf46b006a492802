// SPDX-License-Identifier: Apache-2.0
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
#include "kernels/index-inl.h"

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

// Both components for kVectors vectors of lanes whose tap values come from
// tap_values(k, line, v): v[n] holds each lane of vector k's value of tap
// column n in the field row `line`; wx[k] are vector k's column weights. The
// 16 taps of each, rows outer, columns inner, each term (column weight * row
// weight) * value from +0.0. The vectors' sums are interleaved term by term,
// 2 * kVectors independent chains of additions, each lane's terms in their
// order.
template <int kVectors, class D, class TapValues, class V = hn::VFromD<D>>
HWY_INLINE void SumFieldTaps(D d, const FieldRows& rows, const V (*wx)[4],
                             const TapValues& tap_values, V* dy, V* dx) {
  V sum_y[kVectors], sum_x[kVectors];
  for (int k = 0; k < kVectors; ++k) sum_y[k] = sum_x[k] = hn::Zero(d);
  for (int m = 0; m < 4; ++m) {
    const V wy = hn::Set(d, rows.weight[m]);
    V vy[kVectors][4], vx[kVectors][4];
    for (int k = 0; k < kVectors; ++k) {
      tap_values(k, rows.line_y[m], vy[k]);
      tap_values(k, rows.line_x[m], vx[k]);
    }
    for (int n = 0; n < 4; ++n)
      for (int k = 0; k < kVectors; ++k) {
        const V w = hn::Mul(wx[k][n], wy);
        sum_y[k] = hn::Add(sum_y[k], hn::Mul(w, vy[k][n]));
        sum_x[k] = hn::Add(sum_x[k], hn::Mul(w, vx[k][n]));
      }
  }
  for (int k = 0; k < kVectors; ++k) dy[k] = sum_y[k], dx[k] = sum_x[k];
}

// SumFieldTaps for vectors whose knot columns all lie in one interval per
// vector (tap columns col[k][0..3]): the tap values are lane-invariant and
// broadcast.
template <int kVectors, class D, class V = hn::VFromD<D>>
HWY_INLINE void SumSharedIntervals(D d, const FieldRows& rows, const V (*wx)[4],
                                   const int64_t (*col)[4], V* dy, V* dx) {
  SumFieldTaps<kVectors>(d, rows, wx, [&](int k, const float* line, V* v) {
    for (int n = 0; n < 4; ++n) v[n] = hn::Set(d, line[col[k][n]]);
  }, dy, dx);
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

// Whether the lanes of `first` (a vector's first taps) step one knot per
// lane from `start`, with every tap column of `count` lanes from there inside
// a field row of `grid_w` knots: one knot per pixel, where lane i's taps are
// lane 0's shifted by i.
template <class DI, class VI = hn::VFromD<DI>>
HWY_INLINE bool StepsOneKnotPerLane(DI di, VI first, int32_t start, int64_t count,
                                    int32_t grid_w) {
  return start >= 0 && int64_t{start} + count + 3 <= grid_w &&
         hn::AllTrue(di, hn::Eq(first, hn::Add(LaneIndices(di), hn::Set(di, start))));
}

// Lane indices of D for TableLookupLanes.
template <class D>
using IndicesOf = decltype(hn::IndicesFromVec(D(), hn::Zero(hn::RebindToSigned<D>())));

// Lanes of a and b (2 * Lanes(d) values, a first) at `offset`, each in
// [0, 2 * Lanes(d)); `low` marks the offsets that fall in a, and `index`
// holds every offset modulo Lanes(d).
template <class D, class V = hn::VFromD<D>, class VI = hn::VFromD<hn::RebindToSigned<D>>>
HWY_INLINE V LookupTwoTables(D d, V a, V b, VI offset, hn::Mask<D> low,
                             const IndicesOf<D>& index) {
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
  // One two-source permute: it takes the table from bit 4 of the offset.
  if constexpr (hn::MaxLanes(d) == 16) {
    (void)low, (void)index;
    return V{_mm512_permutex2var_ps(a.raw, offset.raw, b.raw)};
  }
#endif
  (void)d, (void)offset;
  return hn::IfThenElse(low, hn::TableLookupLanes(a, index), hn::TableLookupLanes(b, index));
}

// Whether the first taps of every lane of the vector of columns at c lie
// between those of its end lanes (as they do where the knot map rises); if
// so, the lowest and the highest into *lo and *hi.
template <class DI, class VI = hn::VFromD<DI>>
HWY_INLINE bool FirstTapsSpan(DI di, const FieldColumns& cols, int64_t c, VI first, int32_t* lo,
                              int32_t* hi) {
  const int32_t a = cols.first[c], b = cols.first[c + static_cast<int64_t>(hn::Lanes(di)) - 1];
  *lo = std::min(a, b), *hi = std::max(a, b);
  return hn::AllTrue(di, hn::Eq(hn::Min(hn::Max(first, hn::Set(di, *lo)), hn::Set(di, *hi)),
                                first));
}

// For a vector whose knot columns are close but not shared (dense knots:
// one knot every few pixels down to one per pixel), first taps `first` in
// [lo, hi]: a window of kTables vectors of neighbouring knots in a field row
// that holds every lane's clamped tap columns, its start into *window and
// each tap column's offset into it. False for taps spread wider, or a field
// narrower than the window.
template <int kTables, class DI, class VI = hn::VFromD<DI>>
HWY_INLINE bool WindowOffsets(DI di, int32_t grid_w, VI first, int32_t lo, int32_t hi,
                              int64_t* window, VI offset[4]) {
  const int64_t size = kTables * static_cast<int64_t>(hn::Lanes(di));
  const int64_t last = grid_w - 1;
  const int64_t lowest = clamp_index(lo, last), highest = clamp_index(int64_t{hi} + 3, last);
  if (grid_w < size || highest - lowest >= size) return false;
  *window = std::min(lowest, grid_w - size);
  for (int n = 0; n < 4; ++n) {
    const VI col = hn::Min(hn::Max(hn::Add(first, hn::Set(di, n)), hn::Zero(di)),
                           hn::Set(di, static_cast<int32_t>(last)));
    offset[n] = hn::Sub(col, hn::Set(di, static_cast<int32_t>(*window)));
  }
  return true;
}

// Both components for a vector of lanes whose taps lie in two vectors of
// neighbouring knots from `window` (WindowOffsets<2>): each tap taken out of
// the two, instead of one gather per tap.
template <class D, class V = hn::VFromD<D>>
HWY_INLINE void SumTwoTableWindow(D d, const FieldRows& rows, int64_t window,
                                  const hn::VFromD<hn::RebindToSigned<D>> offset[4],
                                  const V (*wx)[4], V* dy, V* dx) {
  const hn::RebindToSigned<D> di;
  const int64_t lanes = static_cast<int64_t>(hn::Lanes(d));
  IndicesOf<D> index[4];
  hn::Mask<D> low[4];
  const auto in_table = hn::Set(di, static_cast<int32_t>(lanes - 1));
  for (int n = 0; n < 4; ++n) {
    index[n] = hn::IndicesFromVec(d, hn::And(offset[n], in_table));
    low[n] = hn::RebindMask(d, hn::Eq(offset[n], hn::And(offset[n], in_table)));
  }
  SumFieldTaps<1>(d, rows, wx, [&](int, const float* line, V* v) {
    const V a = hn::LoadU(d, line + window), b = hn::LoadU(d, line + window + lanes);
    for (int n = 0; n < 4; ++n) v[n] = LookupTwoTables(d, a, b, offset[n], low[n], index[n]);
  }, dy, dx);
}

// SumFieldTaps for kVectors vectors whose taps each lie in one vector of
// neighbouring knots (WindowOffsets<1>: starts window[k], indices index[k]).
template <int kVectors, class D, class V = hn::VFromD<D>>
HWY_INLINE void SumOneTableWindows(D d, const FieldRows& rows, const int64_t* window,
                                   const IndicesOf<D> (*index)[4], const V (*wx)[4], V* dy,
                                   V* dx) {
  SumFieldTaps<kVectors>(d, rows, wx, [&](int k, const float* line, V* v) {
    const V table = hn::LoadU(d, line + window[k]);
    for (int n = 0; n < 4; ++n) v[n] = hn::TableLookupLanes(table, index[k][n]);
  }, dy, dx);
}

// Both displacement components at the vector of columns at c (one row half,
// one column half per lane): the 16 clamped taps of each, rows outer, columns
// inner, each term (column weight * row weight) * value from +0.0.
//
// Neighbouring pixels usually share their knot interval, so the tap values
// are lane-invariant and are broadcast; lanes spread over two neighbouring
// intervals select between two broadcasts. Dense knots give each lane its
// own interval, one knot on from its neighbour's or the same: with one knot
// per pixel lane i's taps are those of lane 0 shifted by i, a plain load;
// otherwise they come out of one or two vectors of neighbouring knots
// (WindowOffsets). Anything else gathers.
template <class D, class V = hn::VFromD<D>>
HWY_INLINE void SampleFieldPair(D d, const FieldRows& rows, int32_t grid_w,
                                const FieldColumns& cols, int64_t c, V* dy, V* dx) {
  const hn::RebindToSigned<D> di;
  using VI = hn::VFromD<decltype(di)>;
  const int64_t lanes = static_cast<int64_t>(hn::Lanes(d));
  V wx[1][4];
  const VI first = LoadColumns(d, cols, c, wx[0]);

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
  if (hn::AllTrue(di, hn::Eq(hn::And(above, hn::Set(di, ~1)), hn::Zero(di)))) {
    int64_t col[5];
    for (int n = 0; n < 5; ++n) col[n] = clamp_index(int64_t{lo} + n, last);
    SumFieldTaps<1>(d, rows, wx, [&](int, const float* line, V* v) {
      for (int n = 0; n < 4; ++n)
        v[n] = hn::IfThenElse(at_lo, hn::Set(d, line[col[n]]), hn::Set(d, line[col[n + 1]]));
    }, dy, dx);
    return;
  }
  const int32_t start = cols.first[c];
  if (StepsOneKnotPerLane(di, first, start, lanes, grid_w)) {
    SumFieldTaps<1>(d, rows, wx, [&](int, const float* line, V* v) {
      for (int n = 0; n < 4; ++n) v[n] = hn::LoadU(d, line + start + n);
    }, dy, dx);
    return;
  }
  int32_t low, high;
  if (FirstTapsSpan(di, cols, c, first, &low, &high)) {
    int64_t window[1];
    VI offset[4];
    if (WindowOffsets<1>(di, grid_w, first, low, high, window, offset)) {
      IndicesOf<D> index[1][4];
      for (int n = 0; n < 4; ++n) index[0][n] = hn::IndicesFromVec(d, offset[n]);
      SumOneTableWindows<1>(d, rows, window, index, wx, dy, dx);
      return;
    }
    if (WindowOffsets<2>(di, grid_w, first, low, high, window, offset)) {
      SumTwoTableWindow(d, rows, window[0], offset, wx, dy, dx);
      return;
    }
  }
  VI col[4];
  for (int n = 0; n < 4; ++n)
    col[n] = hn::Min(hn::Max(hn::Add(first, hn::Set(di, n)), hn::Zero(di)),
                     hn::Set(di, static_cast<int32_t>(last)));
  SumFieldTaps<1>(d, rows, wx, [&](int, const float* line, V* v) {
    for (int n = 0; n < 4; ++n) v[n] = hn::GatherIndex(d, line, col[n]);
  }, dy, dx);
}

// SampleFieldPair for the kVectors vectors of columns from c on: interleaved
// when every vector's lanes share one knot interval (the usual case) or all
// step one knot per lane (one knot per pixel), one vector after the other
// otherwise.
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
      for (int j = k + 1; j < kVectors; ++j) LoadColumns(d, cols, c + j * lanes, wx[j]);
      const int32_t start = cols.first[c];
      bool steps = true;
      for (int j = 0; j < kVectors && steps; ++j)
        steps = StepsOneKnotPerLane(di, hn::LoadU(di, cols.first + c + j * lanes),
                                    static_cast<int32_t>(start + j * lanes), lanes, grid_w);
      if (steps) {
        SumFieldTaps<kVectors>(d, rows, wx, [&](int j, const float* line, V* v) {
          for (int n = 0; n < 4; ++n) v[n] = hn::LoadU(d, line + start + j * lanes + n);
        }, dy, dx);
        return;
      }
      int64_t window[kVectors];
      IndicesOf<D> index[kVectors][4];
      bool windows = true;
      for (int j = 0; j < kVectors && windows; ++j) {
        const auto first_j = hn::LoadU(di, cols.first + c + j * lanes);
        hn::VFromD<decltype(di)> offset[4];
        int32_t low, high;
        windows = FirstTapsSpan(di, cols, c + j * lanes, first_j, &low, &high) &&
                  WindowOffsets<1>(di, grid_w, first_j, low, high, window + j, offset);
        for (int n = 0; n < 4 && windows; ++n) index[j][n] = hn::IndicesFromVec(d, offset[n]);
      }
      if (windows) {
        SumOneTableWindows<kVectors>(d, rows, window, index, wx, dy, dx);
        return;
      }
      for (int j = 0; j < kVectors; ++j)
        SampleFieldPair(d, rows, grid_w, cols, c + j * lanes, dy + j, dx + j);
      return;
    }
    // Written out rather than through clamp_taps, which measured slower in
    // this loop (docs/performance-log.md, third round).
    for (int n = 0; n < 4; ++n) col[k][n] = clamp_index(int64_t{lo} + n, last);
  }
  SumSharedIntervals<kVectors>(d, rows, wx, col, dy, dx);
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace symwarp
HWY_AFTER_NAMESPACE();

#endif  // toggled include guard
