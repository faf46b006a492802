// Vector form of lanczos_weights (lanczos.h), one fraction per lane.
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

#include "kernels/lanczos.h"

HWY_BEFORE_NAMESPACE();
namespace symwarp {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Targets whose vectors are whole 128-bit blocks of fixed count can fetch
// table rows with plain loads and transpose them; the others gather.
#undef SYMWARP_LANCZOS_ROWS_BY_GATHER
#if HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_RVV || \
    (HWY_TARGET & (HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128))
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
#endif

// Entries (a, 0..5) into lo and (a + 1, 0..5) into hi for each lane's table
// offset 6 * a. The two rows are 12 consecutive floats, read as three
// 4-float pieces per lane and transposed to one vector per entry.
template <class D, class V = hn::VFromD<D>>
HWY_INLINE void LanczosRows(D d, const float* table, hn::VFromD<hn::RebindToSigned<D>> row,
                            V lo[6], V hi[6]) {
#if SYMWARP_LANCZOS_ROWS_BY_GATHER
  for (int k = 0; k < kLanczosTaps; ++k) {
    lo[k] = hn::GatherIndex(d, table + k, row);
    hi[k] = hn::GatherIndex(d, table + kLanczosTaps + k, row);
  }
#else
  HWY_ALIGN int32_t offset[hn::MaxLanes(d)];
  hn::Store(row, hn::RebindToSigned<D>(), offset);
  V entry[12];
  for (int piece = 0; piece < 3; ++piece) {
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

// Six weights per lane from the resolution-4096 table: rows a and a + 1
// interpolated as (hi - lo) * u + lo. Lanes with a NaN or negative fraction
// read row 0 (their sample never uses the weights).
template <class D, class V = hn::VFromD<D>>
HWY_INLINE void LanczosWeights(D d, V t, const float* table, V w[6]) {
  const hn::RebindToSigned<D> di;
  const V s = hn::Mul(t, hn::Set(d, 4096.0f));
  const auto at_end = hn::Ge(s, hn::Set(d, 4096.0f));
  const auto inside = hn::AndNot(at_end, hn::Ge(s, hn::Zero(d)));
  const auto a_inside = hn::ConvertTo(di, hn::IfThenElseZero(inside, s));
  const V u_inside = hn::Sub(s, hn::ConvertTo(d, a_inside));
  const auto end_i = hn::RebindMask(di, at_end);
  const auto a = hn::IfThenElse(end_i, hn::Set(di, kLanczosResolution - 1), a_inside);
  const V u = hn::IfThenZeroElse(at_end, u_inside);
  V lo[6], hi[6];
  LanczosRows(d, table, hn::Mul(a, hn::Set(di, kLanczosTaps)), lo, hi);
  for (int k = 0; k < kLanczosTaps; ++k) w[k] = hn::Add(hn::Mul(hn::Sub(hi[k], lo[k]), u), lo[k]);
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace symwarp
HWY_AFTER_NAMESPACE();

#endif  // toggled include guard
