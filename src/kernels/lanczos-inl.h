// SPDX-License-Identifier: Apache-2.0
// Vector form of lanczos_weights (lanczos.h) for both frames' fractions at
// once, one pixel per lane.
// Included once per SIMD target, hence the toggled include guard.
#if defined(SYMWARP_KERNELS_LANCZOS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SYMWARP_KERNELS_LANCZOS_INL_H_
#undef SYMWARP_KERNELS_LANCZOS_INL_H_
#else
#define SYMWARP_KERNELS_LANCZOS_INL_H_
#endif

#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

#include "kernels/index-inl.h"
#include "kernels/lanczos.h"

HWY_BEFORE_NAMESPACE();
namespace symwarp {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Vectors of whole 128-bit blocks fetch table rows with plain loads and
// transpose them; the one-lane target reads entry by entry.
#undef SYMWARP_LANCZOS_ROWS_BY_GATHER
#if HWY_TARGET == HWY_SCALAR
#define SYMWARP_LANCZOS_ROWS_BY_GATHER 1
#else
#define SYMWARP_LANCZOS_ROWS_BY_GATHER 0
#endif

#if !SYMWARP_LANCZOS_ROWS_BY_GATHER
// A vector whose block b holds the four floats at base + offset[4 * b].
template <class D>
HWY_INLINE hn::VFromD<D> LoadBlocks(D d, const float* base, const int32_t* offset) {
  if constexpr (hn::MaxLanes(d) <= 4) {
    return hn::LoadU(d, base + offset[0]);
  } else {
    const hn::Half<D> dh;
    return hn::Combine(d, LoadBlocks(dh, base, offset + hn::MaxLanes(dh)),
                       LoadBlocks(dh, base, offset));
  }
}

// 4 x 4 transpose inside every 128-bit block: lane j of block b of out[i] is
// lane i of block b of in[j].
template <class D, class V = hn::VFromD<D>>
HWY_INLINE void TransposeBlocks(D d, const V in[4], V out[4]) {
  const hn::Repartition<uint64_t, D> d64;
  const auto t0 = hn::BitCast(d64, hn::InterleaveLower(d, in[0], in[1]));
  const auto t1 = hn::BitCast(d64, hn::InterleaveUpper(d, in[0], in[1]));
  const auto t2 = hn::BitCast(d64, hn::InterleaveLower(d, in[2], in[3]));
  const auto t3 = hn::BitCast(d64, hn::InterleaveUpper(d, in[2], in[3]));
  out[0] = hn::BitCast(d, hn::InterleaveLower(d64, t0, t2));
  out[1] = hn::BitCast(d, hn::InterleaveUpper(d64, t0, t2));
  out[2] = hn::BitCast(d, hn::InterleaveLower(d64, t1, t3));
  out[3] = hn::BitCast(d, hn::InterleaveUpper(d64, t1, t3));
}

#undef SYMWARP_LANCZOS_WIDE_LOADS
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
#define SYMWARP_LANCZOS_WIDE_LOADS 1
// Entries 0..7 of 16 lanes' rows from 256-bit loads, two lanes per vector
// (lane j below, lane j + 4 above): half the loads and a third of the
// inserts of reading them as 4-float pieces. After the block transposes,
// vector i of half h holds entry i of lanes 8h .. 8h + 3 in block 0 and
// entry 4 + i in block 1, the same for lanes 8h + 4 .. 8h + 7 in blocks 2
// and 3; the even blocks of both halves are then entry i in lane order, the
// odd blocks entry 4 + i.
template <class D, class V = hn::VFromD<D>>
HWY_INLINE void LoadFirstEightEntries(D d, const float* table, const int32_t* offset,
                                      V entry[8]) {
  static_assert(hn::MaxLanes(D()) == 16, "512-bit vectors");
  const hn::Half<D> dh;
  V half_entry[2][4];
  for (int h = 0; h < 2; ++h) {
    V two_lanes[4];
    for (int j = 0; j < 4; ++j) {
      const int lane = 8 * h + j;
      two_lanes[j] = hn::Combine(d, hn::LoadU(dh, table + offset[lane + 4]),
                                 hn::LoadU(dh, table + offset[lane]));
    }
    TransposeBlocks(d, two_lanes, half_entry[h]);
  }
  for (int i = 0; i < 4; ++i) {
    entry[i] = V{_mm512_shuffle_f32x4(half_entry[0][i].raw, half_entry[1][i].raw,
                                      _MM_SHUFFLE(2, 0, 2, 0))};
    entry[4 + i] = V{_mm512_shuffle_f32x4(half_entry[0][i].raw, half_entry[1][i].raw,
                                          _MM_SHUFFLE(3, 1, 3, 1))};
  }
}
#else
#define SYMWARP_LANCZOS_WIDE_LOADS 0
#endif
#endif

// Entries (a, 0..5) into lo and (a + 1, 0..5) into hi for each lane's table
// offset offset[lane] = 6 * a. The two rows are 12 consecutive floats, read
// as three 4-float pieces per lane and transposed to one vector per entry.
template <class D, class V = hn::VFromD<D>>
HWY_INLINE void LanczosRows(D d, const float* table, const int32_t* offset, V lo[6],
                            V hi[6]) {
#if SYMWARP_LANCZOS_ROWS_BY_GATHER
  const auto row = hn::Load(hn::RebindToSigned<D>(), offset);
  for (int k = 0; k < kLanczosTaps; ++k) {
    lo[k] = hn::GatherIndex(d, table + k, row);
    hi[k] = hn::GatherIndex(d, table + kLanczosTaps + k, row);
  }
#else
  V entry[12];
  int first_piece = 0;  // of the three 4-float pieces, the first read as such
#if SYMWARP_LANCZOS_WIDE_LOADS
  if constexpr (hn::MaxLanes(d) == 16) {
    LoadFirstEightEntries(d, table, offset, entry);
    first_piece = 2;
  }
#endif
  for (int piece = first_piece; piece < 3; ++piece) {
    V in[4];
    for (int i = 0; i < 4; ++i) in[i] = LoadBlocks(d, table + 4 * piece, offset + i);
    TransposeBlocks(d, in, entry + 4 * piece);
  }
  for (int k = 0; k < kLanczosTaps; ++k) {
    lo[k] = entry[k];
    hi[k] = entry[kLanczosTaps + k];
  }
#endif
}

// The table row a and the interpolation u that lanczos_weights takes for
// fraction t. Lanes with a NaN or negative fraction get row 0 (their sample
// never uses the weights).
template <class D, class V = hn::VFromD<D>>
HWY_INLINE void LanczosRowOf(D d, V t, hn::VFromD<hn::RebindToSigned<D>>* a, V* u) {
  const hn::RebindToSigned<D> di;
  const V resolution = hn::Set(d, static_cast<float>(kLanczosResolution));
  const V s = hn::Mul(t, resolution);
  const auto at_end = hn::Ge(s, resolution);
  const auto inside = hn::AndNot(at_end, hn::Ge(s, hn::Zero(d)));
  const auto a_inside = ConvertInRange(di, hn::IfThenElseZero(inside, s));
  const V u_inside = hn::Sub(s, hn::ConvertTo(d, a_inside));
  *a = hn::IfThenElse(hn::RebindMask(di, at_end), hn::Set(di, kLanczosResolution - 1), a_inside);
  *u = hn::IfThenZeroElse(at_end, u_inside);
}

// (hi - lo) * u + lo for each of the six taps.
template <class V>
HWY_INLINE void InterpolateRows(const V lo[6], const V hi[6], V u, V w[6]) {
  for (int k = 0; k < kLanczosTaps; ++k) w[k] = hn::Add(hn::Mul(hn::Sub(hi[k], lo[k]), u), lo[k]);
}

// Where one vector's table rows and interpolations for the fractions t0
// and t1 are kept between PlanLanczosPair and LanczosWeightPair: each lane's
// table offset 6 * a and its u, one array of lanes each.
struct LanczosPairRows {
  int32_t* offset0;
  int32_t* offset1;
  float* u0;
  float* u1;
};

// The first half of LanczosWeightPair, which needs no table. A run works out
// all its vectors' rows first, so that each fetch finds its offsets in memory
// long before: taken out of the vector just computed, lane by lane, they kept
// every fetch waiting on its own arithmetic.
template <class D, class V = hn::VFromD<D>>
HWY_INLINE void PlanLanczosPair(D d, V t0, V t1, const LanczosPairRows& rows) {
  const hn::RebindToSigned<D> di;
  hn::VFromD<decltype(di)> a0, a1;
  V u0, u1;
  LanczosRowOf(d, t0, &a0, &u0);
  LanczosRowOf(d, t1, &a1, &u1);
  const auto six = hn::Set(di, kLanczosTaps);
  hn::Store(hn::Mul(a0, six), di, rows.offset0);
  hn::Store(hn::Mul(a1, six), di, rows.offset1);
  hn::Store(u0, d, rows.u0);
  hn::Store(u1, d, rows.u1);
}

// Weights for the fractions of p - h (t0) and p + h (t1) with p a whole
// number, as frames 0 and 1 sample, from the rows PlanLanczosPair kept. The
// two fractions nearly always add up to one, so the second lookup needs the
// first one's rows mirrored: entry (i, k) equals entry (4096 - i, 5 - k) bit
// for bit (the distances are exact), so rows 4095 - a0 and 4096 - a0 are
// rows a0 + 1 and a0 read backwards. A lane takes them when a1 = 4095 - a0,
// or when a1 = 4096 - a0 with u1 = 0 (then only row a1 counts:
// (hi - lo) * 0 + lo is lo for any finite hi). Any other lane makes the
// vector fetch its second rows.
template <class D, class V = hn::VFromD<D>>
HWY_INLINE void LanczosWeightPair(D d, const float* table, const LanczosPairRows& rows, V w0[6],
                                  V w1[6]) {
  const hn::RebindToSigned<D> di;
  V lo0[6], hi0[6], lo1[6], hi1[6];
  const V u0 = hn::Load(d, rows.u0);
  const V u1 = hn::Load(d, rows.u1);
  LanczosRows(d, table, rows.offset0, lo0, hi0);
  const auto offsets_sum = hn::Add(hn::Load(di, rows.offset0), hn::Load(di, rows.offset1));
  const auto next_mirrored =
      hn::Eq(offsets_sum, hn::Set(di, kLanczosTaps * (kLanczosResolution - 1)));
  const auto same_mirrored =
      hn::And(hn::Eq(offsets_sum, hn::Set(di, kLanczosTaps * kLanczosResolution)),
              hn::RebindMask(di, hn::Eq(u1, hn::Zero(d))));
  if (hn::AllTrue(di, hn::Or(next_mirrored, same_mirrored))) {
    const auto next = hn::RebindMask(d, next_mirrored);
    for (int k = 0; k < kLanczosTaps; ++k) {
      lo1[k] = hn::IfThenElse(next, hi0[kLanczosTaps - 1 - k], lo0[kLanczosTaps - 1 - k]);
      hi1[k] = hn::IfThenElse(next, lo0[kLanczosTaps - 1 - k], hi0[kLanczosTaps - 1 - k]);
    }
  } else {
    LanczosRows(d, table, rows.offset1, lo1, hi1);
  }
  InterpolateRows(lo0, hi0, u0, w0);
  InterpolateRows(lo1, hi1, u1, w1);
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace symwarp
HWY_AFTER_NAMESPACE();

#endif  // toggled include guard
