// SPDX-License-Identifier: Apache-2.0
// Vector form of the zero-extended image samplers (sample_image_cubic,
// sample_image_lanczos): one sample position per lane, the taps x taps
// neighbourhood summed exactly as sum_image_taps (image_taps.h) does. Included once per SIMD
// target, hence the toggled include guard.
#if defined(SYMWARP_KERNELS_IMAGE_TAPS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SYMWARP_KERNELS_IMAGE_TAPS_INL_H_
#undef SYMWARP_KERNELS_IMAGE_TAPS_INL_H_
#else
#define SYMWARP_KERNELS_IMAGE_TAPS_INL_H_
#endif

#include <hwy/cache_control.h>
#include <hwy/highway.h>

#include <algorithm>
#include <cstdint>

#include "kernels/border.h"
#include "kernels/cubic-inl.h"
#include "kernels/index-inl.h"
#include "kernels/image_taps.h"
#include "kernels/index.h"
#include "kernels/lanczos-inl.h"

HWY_BEFORE_NAMESPACE();
namespace symwarp {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

template <class D>
using MaskOf = decltype(hn::FirstN(D(), 0));

// The two image samplers (the portable row kernel's CubicSampler and
// LanczosSampler, warp_row.cpp, in vector form): tap count, offset of the
// first tap from the floor, and how the weights are had.
// kPairedWeights: the row kernel computes both frames' weights together, in
// a pass of their own (LanczosWeightPair: one frame's table lookups serve the
// other); otherwise the sampler computes one fraction's weights in place.
struct CubicSampler {
  static constexpr int kTaps = 4;
  static constexpr int kFirstTap = -1;
  static constexpr bool kPairedWeights = false;
  template <class D, class V>
  HWY_INLINE void operator()(D d, V t, V w[4]) const {
    CubicWeights(d, t, w);
  }
  float bordered(const float* image, int32_t height, int32_t width, float y, float x,
                 Border border) const {
    return sample_image_cubic_bordered(image, height, width, y, x, border);
  }
};

struct LanczosSampler {
  static constexpr int kTaps = kLanczosTaps;
  static constexpr int kFirstTap = -2;
  static constexpr bool kPairedWeights = true;
  const float* table;
  float bordered(const float* image, int32_t height, int32_t width, float y, float x,
                 Border border) const {
    return sample_image_lanczos_bordered(image, height, width, y, x, table, border);
  }
};

// Tap weights of one vector of positions, row weights row(d, m) and column
// weights col(d, n): WeightRegs holds them in registers (computed just before
// the sum); StoredWeights reads each from memory where it is used, so that the
// weights occupy no registers in between.
template <class V>
struct WeightRegs {
  static constexpr bool kPlaceColumns = false;
  const V* wy;
  const V* wx;
  template <class D>
  HWY_INLINE V row(D /*d*/, int m) const {
    return wy[m];
  }
  template <class D>
  HWY_INLINE V col(D /*d*/, int n) const {
    return wx[n];
  }
};

struct StoredWeights {
  static constexpr bool kPlaceColumns = true;
  const float* wy;  // vector m at wy + m * lanes
  const float* wx;
  template <class D>
  HWY_INLINE hn::VFromD<D> row(D d, int m) const {
    return hn::Load(d, wy + m * static_cast<int64_t>(hn::Lanes(d)));
  }
  template <class D>
  HWY_INLINE hn::VFromD<D> col(D d, int n) const {
    return hn::Load(d, wx + n * static_cast<int64_t>(hn::Lanes(d)));
  }
};

// Weight k of a window one tap longer than the taps, for lanes whose taps
// start at the window's first position (first) or its second: the weights
// placed from there, zero where a lane has no tap.
template <int kTaps, class D, class V = hn::VFromD<D>>
HWY_INLINE V PlacedWeight(MaskOf<D> first, int k, V weight_k, V weight_before) {
  if (k == 0) return hn::IfThenElseZero(first, weight_k);
  if (k == kTaps) return hn::IfThenZeroElse(first, weight_before);
  return hn::IfThenElse(first, weight_k, weight_before);
}

// Tap sum from plain loads. Lane i of the load at `window + j * width + k`
// is the pixel j rows and k columns past the window corner, shifted by i
// columns. Lanes whose tap rows start one row lower (!upper) or whose tap
// columns start one column further right (!left) read a window one row
// taller (kTwoRows) or one column wider (kTwoCols), in one of two ways:
// - placed weights (rows always, columns with W::kPlaceColumns): every
//   window position is one load, and each lane's weights sit where its own
//   taps lie, zero on the row or column it does not use. A lane's own terms
//   keep their order; the others add (0 * weight) * pixel, +-0.0 for a
//   finite pixel, which leaves the sum as it was (it starts at +0.0 and so is
//   never -0.0). An infinite or NaN pixel there makes the sum NaN, which the
//   callers redo with the masked sum.
// - selected columns (otherwise): a lane takes the load one column on, so it
//   reads exactly its own taps; no extra terms, but two loads and a select
//   per tap. Placed column weights need kTaps + 1 more registers, which
//   weights held in registers cannot spare.
// kMaskCols (selected columns only): lanes skip tap column n where
// col_inside[n] is false (taps across the left or right edge, whose loads
// read the neighbouring image row instead).
template <int kTaps, bool kTwoRows, bool kTwoCols, bool kMaskCols, class D, class W,
          class V = hn::VFromD<D>>
HWY_INLINE V SumWindowTaps(D d, const float* window, int64_t width, MaskOf<D> upper,
                           MaskOf<D> left, const MaskOf<D>* col_inside, const W& w) {
  constexpr bool kPlaceCols = kTwoCols && W::kPlaceColumns && !kMaskCols;
  constexpr bool kSelectCols = kTwoCols && !kPlaceCols;
  constexpr int kRows = kTaps + (kTwoRows ? 1 : 0);
  constexpr int kCols = kTaps + (kPlaceCols ? 1 : 0);
  V placed_col[kPlaceCols ? kCols : 1];
  if constexpr (kPlaceCols) {
    HWY_UNROLL(8)
    for (int n = 0; n < kCols; ++n) {
      placed_col[n] = PlacedWeight<kTaps, D>(left, n, n < kTaps ? w.col(d, n) : hn::Zero(d),
                                             n > 0 ? w.col(d, n - 1) : hn::Zero(d));
    }
  }
  V sum = hn::Zero(d);
  // Stepping from row to row, not multiplying: GCC then keeps one pointer
  // instead of rebuilding (and spilling) each row's offset per vector.
  const float* line = window;
  HWY_UNROLL(8)
  for (int m = 0; m < kRows; ++m, line += width) {
    V row_weight;
    if constexpr (kTwoRows) {
      row_weight = PlacedWeight<kTaps, D>(upper, m, m < kTaps ? w.row(d, m) : hn::Zero(d),
                                          m > 0 ? w.row(d, m - 1) : hn::Zero(d));
    } else {
      row_weight = w.row(d, m);
    }
    HWY_UNROLL(8)
    for (int n = 0; n < kCols; ++n) {
      V v = hn::LoadU(d, line + n);
      if (kSelectCols) v = hn::IfThenElse(left, v, hn::LoadU(d, line + n + 1));
      const V col_weight = kPlaceCols ? placed_col[n] : w.col(d, n);
      const V term = hn::Mul(hn::Mul(col_weight, row_weight), v);
      sum = kMaskCols ? hn::IfThenElse(col_inside[n], hn::Add(sum, term), sum) : hn::Add(sum, term);
    }
  }
  return sum;
}

// Tap sum for any positions: each tap is gathered from a clamped index and
// added only in the lanes where it lies inside the image.
//
// kFirstNaN: once a lane's sum is NaN it takes no further terms, so it keeps
// the first NaN it met, as the portable code does (sum_image_taps,
// image_taps.h); a vector Add may have its operands swapped by the compiler,
// which matters only when both are NaN, so sums that came out NaN are redone
// this way. The redo also gives a NaN made by an invalid operation the x86
// bits on every architecture (kInvalidNaNIsNative, image_taps.h).
template <int kTaps, int kFirstTap, bool kFirstNaN, class D, class W, class V = hn::VFromD<D>>
HWY_INLINE V SumMaskedTaps(D d, const float* image, int32_t height, int32_t width,
                           MaskOf<D> valid, hn::VFromD<hn::RebindToSigned<D>> iy,
                           hn::VFromD<hn::RebindToSigned<D>> ix, const W& w) {
  const hn::RebindToSigned<D> di;
  const hn::RebindToUnsigned<D> du;
  using VI = hn::VFromD<decltype(di)>;
  using MI = MaskOf<decltype(di)>;
  const MI valid_i = hn::RebindMask(di, valid);
  const VI vwidth = hn::Set(di, width);
  VI col[kTaps];
  MI col_inside[kTaps];
  for (int n = 0; n < kTaps; ++n) {
    const VI c = hn::Add(ix, hn::Set(di, kFirstTap + n));
    col_inside[n] = hn::And(hn::Gt(c, hn::Set(di, -1)), hn::Lt(c, vwidth));
    col[n] = hn::IfThenElseZero(col_inside[n], c);
  }
  V sum = hn::Zero(d);
  for (int m = 0; m < kTaps; ++m) {
    const VI r = hn::Add(iy, hn::Set(di, kFirstTap + m));
    const MI row_inside =
        hn::And(valid_i, hn::And(hn::Gt(r, hn::Set(di, -1)), hn::Lt(r, hn::Set(di, height))));
    if (hn::AllFalse(di, row_inside)) continue;
    // In-range rows and columns only, so the index fits and points inside.
    const VI row_start = hn::Mul(hn::IfThenElseZero(row_inside, r), vwidth);
    for (int n = 0; n < kTaps; ++n) {
      const MI inside_i = hn::And(row_inside, col_inside[n]);
      if (hn::AllFalse(di, inside_i)) continue;
      const V v = hn::GatherIndex(d, image, hn::Add(row_start, col[n]));
      const V weight = hn::Mul(w.col(d, n), w.row(d, m));
      V next = hn::Add(sum, hn::Mul(weight, v));
      auto take = hn::RebindMask(d, inside_i);
      if (kFirstNaN) {
        take = hn::AndNot(hn::IsNaN(sum), take);
        if (!kInvalidNaNIsNative) {
          // A lane turning NaN with neither its weight nor its pixel NaN
          // made that NaN here (as sum_image_taps, image_taps.h).
          const auto made = hn::AndNot(hn::Or(hn::IsNaN(weight), hn::IsNaN(v)), hn::IsNaN(next));
          next = hn::IfThenElse(made, hn::BitCast(d, hn::Set(du, kInvalidNaNBits)), next);
        }
      }
      sum = hn::IfThenElse(take, next, sum);
    }
  }
  return sum;
}

// How far ahead along the tap rows to prefetch (256 bytes).
constexpr int64_t kPrefetchFloats = 64;

// The tap sum, from plain loads when every lane's taps fit one window:
// lanes whose tap rows start on one of two neighbouring rows and whose tap
// columns, less the lane number, start on one of two neighbouring columns,
// all inside the image (the usual case of a smooth displacement). Gathers
// otherwise. kInteriorOnly: only windows clear of the left and right edges;
// returns false, *sum unset, for any other vector (whose sum the caller
// takes later with kInteriorOnly false, which always returns true).
// kCheckValid false (interior only): `valid` is ignored, and iy and ix come
// from FloorToIndexUnchecked, whose INT32_MIN in an invalid lane fails the
// checks below: a window holding that lane starts above the first row or
// left of the first column, ends past the last, or has the lane two or more
// rows or columns from the end lanes' (the int32 differences wrapping or
// not). Such a vector is rejected all the same.
template <int kTaps, int kFirst, bool kInteriorOnly, bool kCheckValid = true, class D, class W,
          class V = hn::VFromD<D>>
HWY_INLINE bool WindowSum(D d, const float* image, int32_t height, int32_t width,
                          MaskOf<D> valid, hn::VFromD<hn::RebindToSigned<D>> iy,
                          hn::VFromD<hn::RebindToSigned<D>> ix, const W& w, V* sum) {
  const hn::RebindToSigned<D> di;
  using VI = hn::VFromD<decltype(di)>;
  const size_t lanes = hn::Lanes(d);
  const VI col_less_lane = hn::Sub(ix, LaneIndices(di));
  const int32_t top = MinOfEndLanes(di, iy);
  const int32_t left = MinOfEndLanes(di, col_less_lane);
  const VI down = hn::Sub(iy, hn::Set(di, top));
  const VI right = hn::Sub(col_less_lane, hn::Set(di, left));
  static_assert(kCheckValid || kInteriorOnly, "the other forms need the valid lanes");
  if ((!kCheckValid || hn::AllTrue(d, valid)) &&
      hn::AllTrue(di, hn::Eq(hn::And(hn::Or(down, right), hn::Set(di, ~1)), hn::Zero(di)))) {
    const auto upper = hn::RebindMask(d, hn::Eq(down, hn::Zero(di)));
    const auto at_left = hn::RebindMask(d, hn::Eq(right, hn::Zero(di)));
    const bool two_rows = !hn::AllTrue(d, upper);
    const bool two_cols = !hn::AllTrue(d, at_left);
    const int64_t first_row = int64_t{top} + kFirst;
    const int64_t last_row = first_row + kTaps - 1 + (two_rows ? 1 : 0);
    const int64_t first_col = int64_t{left} + kFirst;
    const int64_t last_col = first_col + kTaps - 1 + (two_cols ? 1 : 0) + int64_t(lanes) - 1;
    if (first_row >= 0 && last_row < height) {
      const float* window = image + first_row * width + first_col;
      // The hardware prefetcher does not keep up with this many rows at
      // once: ask for the lines a few vectors ahead (the next vectors' taps
      // usually lie in the same rows). A hint only; it never faults.
      const float* ahead = window + kPrefetchFloats;
      for (int m = 0; m <= kTaps; ++m, ahead += width) hwy::Prefetch(ahead);
      if (first_col >= 0 && last_col < width) {
        const MaskOf<D>* none = nullptr;
        if (two_rows) {
          *sum = two_cols ? SumWindowTaps<kTaps, true, true, false>(d, window, width, upper,
                                                                    at_left, none, w)
                          : SumWindowTaps<kTaps, true, false, false>(d, window, width, upper,
                                                                     at_left, none, w);
        } else {
          *sum = two_cols ? SumWindowTaps<kTaps, false, true, false>(d, window, width, upper,
                                                                     at_left, none, w)
                          : SumWindowTaps<kTaps, false, false, false>(d, window, width, upper,
                                                                      at_left, none, w);
        }
        return true;
      }
      if constexpr (kInteriorOnly) return false;
      // Across the left or right edge the loads stay inside the frame as long
      // as the window (here always one row and one column wider) does not
      // start before its first element or end past its last; the taps
      // outside the row are masked.
      const int64_t first_element = first_row * width + first_col;
      const int64_t last_element =
          (first_row + kTaps) * width + first_col + kTaps + int64_t(lanes) - 1;
      if (first_row + kTaps < height && first_element >= 0 &&
          last_element < int64_t{height} * width) {
        MaskOf<D> col_inside[kTaps];
        for (int n = 0; n < kTaps; ++n) {
          const VI c = hn::Add(ix, hn::Set(di, kFirst + n));
          col_inside[n] =
              hn::RebindMask(d, hn::And(hn::Gt(c, hn::Set(di, -1)), hn::Lt(c, hn::Set(di, width))));
        }
        *sum = SumWindowTaps<kTaps, true, true, true>(d, window, width, upper, at_left,
                                                      col_inside, w);
        return true;
      }
    }
  }
  if constexpr (kInteriorOnly) return false;
  *sum = SumMaskedTaps<kTaps, kFirst, false>(d, image, height, width, valid, iy, ix, w);
  return true;
}

// Sample coordinates to tap indices: lanes whose y or x fails |v| < 2^31
// are not valid and get index 0.
template <class D, class V = hn::VFromD<D>,
          class VI = hn::VFromD<hn::RebindToSigned<D>>>
HWY_INLINE MaskOf<D> TapIndices(D d, V y, V x, VI* iy, VI* ix) {
  const hn::RebindToSigned<D> di;
  const V limit = hn::Set(d, kIndexLimit);
  const auto valid = hn::And(hn::Lt(hn::Abs(y), limit), hn::Lt(hn::Abs(x), limit));
  *iy = FloorToIndex(di, valid, y);
  *ix = FloorToIndex(di, valid, x);
  return valid;
}

// The image sample at (y, x) in every lane with the weights of the
// fractions of y and x given, taps outside the image skipped; lanes with a
// coordinate that fails |v| < 2^31 give +0.0 and read nothing. The frame
// must have fewer than 2^31 elements.
template <int kTaps, int kFirst, class D, class W, class V = hn::VFromD<D>>
HWY_INLINE V SampleImageWeighted(D d, const float* image, int32_t height, int32_t width, V y,
                                 V x, const W& w) {
  hn::VFromD<hn::RebindToSigned<D>> iy, ix;
  const auto valid = TapIndices(d, y, x, &iy, &ix);
  V sum;
  WindowSum<kTaps, kFirst, false>(d, image, height, width, valid, iy, ix, w, &sum);
  if (HWY_UNLIKELY(!hn::AllFalse(d, hn::IsNaN(sum))))
    sum = SumMaskedTaps<kTaps, kFirst, true>(d, image, height, width, valid, iy, ix, w);
  return sum;
}

// The same for the usual vector only: every lane's taps in one window clear
// of the image edges, and a sum free of NaN. Returns false, *sum unset, for
// any other; SampleImageWeighted gives that vector's sum.
template <int kTaps, int kFirst, class D, class W, class V = hn::VFromD<D>>
HWY_INLINE bool SampleInteriorWeighted(D d, const float* image, int32_t height, int32_t width,
                                       V y, V x, const W& w, V* sum) {
  constexpr bool kUnchecked = kHaveFloorToIndexUnchecked<D>;
  hn::VFromD<hn::RebindToSigned<D>> iy, ix;
  MaskOf<D> valid{};
  if constexpr (kUnchecked) {
    // No range check: the window checks reject what it would (WindowSum).
    const hn::RebindToSigned<D> di;
    iy = FloorToIndexUnchecked(di, y);
    ix = FloorToIndexUnchecked(di, x);
  } else {
    valid = TapIndices(d, y, x, &iy, &ix);
  }
  return WindowSum<kTaps, kFirst, true, !kUnchecked>(d, image, height, width, valid, iy, ix, w,
                                                     sum) &&
         hn::AllFalse(d, hn::IsNaN(*sum));
}

// Tap indices i mapped to the pixels border mode `border` reads along an
// axis of `size` pixels, for lanes within one reflection of the frame;
// others come out outside [0, size) (border_index, border.h, serves them).
template <class DI, class VI = hn::VFromD<DI>>
HWY_INLINE VI BorderIndices(DI di, VI i, int32_t size, Border border) {
  const VI last = hn::Set(di, size - 1);
  if (border == Border::kReplicate) return hn::Min(hn::Max(i, hn::Zero(di)), last);
  // 2 * (size - 1) - i, formed so that no step overflows.
  const VI mirrored = hn::IfThenElse(hn::Gt(i, last), hn::Sub(last, hn::Sub(i, last)), i);
  return hn::IfThenElse(hn::Lt(i, hn::Zero(di)), hn::Neg(i), mirrored);
}

// The bordered sample of every lane, for vectors with some tap outside the
// frame: all taps gathered through BorderIndices, in the order and form of
// sum_bordered_taps (border.h). Lanes out of the index range or beyond one
// reflection, and sums that came out NaN, go lane by lane through the
// portable sampler. Out of line: only vectors at the frame's edges come here.
template <int kTaps, int kFirst, class Sampler, class D, class W, class V = hn::VFromD<D>>
HWY_NOINLINE V SampleBorderedTaps(D d, const Sampler& sampler, const float* image,
                                  int32_t height, int32_t width, MaskOf<D> valid,
                                  hn::VFromD<hn::RebindToSigned<D>> iy,
                                  hn::VFromD<hn::RebindToSigned<D>> ix, V y, V x, const W& w,
                                  Border border) {
  const hn::RebindToSigned<D> di;
  using VI = hn::VFromD<decltype(di)>;
  if (hn::AllTrue(d, valid)) {
    VI rows[kTaps], cols[kTaps];
    auto in_range = hn::RebindMask(di, valid);
    const auto within = [&](VI i, int32_t size) {
      return hn::And(hn::Gt(i, hn::Set(di, -1)), hn::Lt(i, hn::Set(di, size)));
    };
    for (int k = 0; k < kTaps; ++k) {
      rows[k] = BorderIndices(di, hn::Add(iy, hn::Set(di, kFirst + k)), height, border);
      cols[k] = BorderIndices(di, hn::Add(ix, hn::Set(di, kFirst + k)), width, border);
      in_range = hn::And(in_range, hn::And(within(rows[k], height), within(cols[k], width)));
    }
    if (hn::AllTrue(di, in_range)) {
      V sum = hn::Zero(d);
      for (int m = 0; m < kTaps; ++m) {
        const VI row_start = hn::Mul(rows[m], hn::Set(di, width));
        for (int n = 0; n < kTaps; ++n) {
          const V v = hn::GatherIndex(d, image, hn::Add(row_start, cols[n]));
          const V weight = hn::Mul(w.col(d, n), w.row(d, m));
          sum = hn::Add(sum, hn::Mul(weight, v));
        }
      }
      if (hn::AllFalse(d, hn::IsNaN(sum))) return sum;
    }
  }
  constexpr size_t kMaxLanes = HWY_MAX_BYTES / sizeof(float);
  HWY_ALIGN float ys[kMaxLanes], xs[kMaxLanes], out[kMaxLanes];
  hn::Store(y, d, ys);
  hn::Store(x, d, xs);
  for (size_t i = 0; i < hn::Lanes(d); ++i)
    out[i] = sampler.bordered(image, height, width, ys[i], xs[i], border);
  return hn::Load(d, out);
}

// SampleImageWeighted with a border mode other than kZeros: the same sum
// where every lane's taps lie inside the frame, SampleBorderedTaps otherwise.
template <class Sampler, class D, class W, class V = hn::VFromD<D>>
HWY_INLINE V SampleImageBorderedWeighted(D d, const Sampler& sampler, const float* image,
                                         int32_t height, int32_t width, V y, V x, const W& w,
                                         Border border) {
  constexpr int kTaps = Sampler::kTaps;
  constexpr int kFirst = Sampler::kFirstTap;
  const hn::RebindToSigned<D> di;
  hn::VFromD<decltype(di)> iy, ix;
  const auto valid = TapIndices(d, y, x, &iy, &ix);
  const auto inside = [&](hn::VFromD<decltype(di)> i, int32_t size) {
    return hn::And(hn::Gt(i, hn::Set(di, -1 - kFirst)),
                   hn::Lt(i, hn::Set(di, size - (kTaps - 1 + kFirst))));
  };
  const auto all_inside = hn::And(hn::RebindMask(di, valid),
                                  hn::And(inside(iy, height), inside(ix, width)));
  if (HWY_LIKELY(hn::AllTrue(di, all_inside)))
    return SampleImageWeighted<kTaps, kFirst>(d, image, height, width, y, x, w);
  return SampleBorderedTaps<kTaps, kFirst>(d, sampler, image, height, width, valid, iy, ix, y, x,
                                           w, border);
}

// The fraction v - floor(v) that a sampler's weights are taken from.
template <class V>
HWY_INLINE V Fraction(V v) {
  return hn::Sub(v, hn::Floor(v));
}

// The row and column weights of sample positions (y, x).
template <class Sampler, class D, class V = hn::VFromD<D>>
HWY_INLINE void SampleWeights(D d, const Sampler& sampler, V y, V x, V wy[], V wx[]) {
  sampler(d, Fraction(y), wy);
  sampler(d, Fraction(x), wx);
}

// SampleImageWeighted, computing the weights; with kBordered,
// SampleImageBorderedWeighted.
template <bool kBordered = false, class Sampler, class D, class V = hn::VFromD<D>>
HWY_INLINE V SampleImage(D d, const Sampler& sampler, const float* image, int32_t height,
                         int32_t width, V y, V x, Border border = Border::kZeros) {
  V wy[Sampler::kTaps], wx[Sampler::kTaps];
  SampleWeights(d, sampler, y, x, wy, wx);
  if constexpr (kBordered) {
    return SampleImageBorderedWeighted(d, sampler, image, height, width, y, x,
                                       WeightRegs<V>{wy, wx}, border);
  } else {
    return SampleImageWeighted<Sampler::kTaps, Sampler::kFirstTap>(d, image, height, width, y,
                                                                  x, WeightRegs<V>{wy, wx});
  }
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace symwarp
HWY_AFTER_NAMESPACE();

#endif  // toggled include guard
