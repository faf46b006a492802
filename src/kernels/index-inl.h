// SPDX-License-Identifier: Apache-2.0
// Vector index helpers shared by the SIMD field and image samplers: float to
// index conversion and lane helpers. Included once per SIMD target (Highway's
// foreach_target), hence the toggled include guard.
#if defined(SYMWARP_KERNELS_INDEX_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SYMWARP_KERNELS_INDEX_INL_H_
#undef SYMWARP_KERNELS_INDEX_INL_H_
#else
#define SYMWARP_KERNELS_INDEX_INL_H_
#endif

#include <hwy/highway.h>

#include <cstdint>

#include "kernels/index.h"

HWY_BEFORE_NAMESPACE();
namespace symwarp {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Truncation to int32 of lanes known to lie inside (-2^31, 2^31). On x86 the
// bare instruction: Highway's ConvertTo adds a fix-up for lanes out of range,
// five more operations that these lanes never need.
template <class DI, class V>
HWY_INLINE hn::VFromD<DI> ConvertInRange(DI di, V v) {
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
  if constexpr (hn::MaxLanes(di) == 16) return hn::VFromD<DI>{_mm512_cvttps_epi32(v.raw)};
#endif
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
  if constexpr (hn::MaxLanes(di) == 8) return hn::VFromD<DI>{_mm256_cvttps_epi32(v.raw)};
#endif
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_SSSE3
  if constexpr (hn::MaxLanes(di) == 4) return hn::VFromD<DI>{_mm_cvttps_epi32(v.raw)};
#endif
  return hn::ConvertTo(di, v);
}

// floor(v) as int32 in the lanes of `valid` (whose |v| < 2^31), 0 in the
// others. On AVX-512 one conversion that rounds down, its mask zeroing the
// other lanes, where the floor, the zeroing and the truncation take three.
template <class DI, class M, class V>
HWY_INLINE hn::VFromD<DI> FloorToIndex(DI di, M valid, V v) {
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
  if constexpr (hn::MaxLanes(di) == 16) {
    return hn::VFromD<DI>{_mm512_maskz_cvt_roundps_epi32(
        valid.raw, v.raw, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC)};
  }
#endif
  return ConvertInRange(di, hn::IfThenElseZero(valid, hn::Floor(v)));
}

#undef SYMWARP_FLOOR_TO_INDEX_UNCHECKED
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
#define SYMWARP_FLOOR_TO_INDEX_UNCHECKED 1
#else
#define SYMWARP_FLOOR_TO_INDEX_UNCHECKED 0
#endif

// Whether FloorToIndexUnchecked serves vectors of D (AVX-512).
template <class D>
constexpr bool kHaveFloorToIndexUnchecked =
    SYMWARP_FLOOR_TO_INDEX_UNCHECKED && hn::MaxLanes(D()) == 16;

#if SYMWARP_FLOOR_TO_INDEX_UNCHECKED
// floor(v) as int32 in the lanes with |v| < 2^31, INT32_MIN in the others
// (NaN, infinite, too large: the conversion's "integer indefinite"), a value
// that no lane in range gives, as no float lies strictly between -2^31 and
// -2^31 + 128. One conversion and no range check.
template <class DI, class V>
HWY_INLINE hn::VFromD<DI> FloorToIndexUnchecked(DI /*di*/, V v) {
  static_assert(kHaveFloorToIndexUnchecked<DI>, "512-bit vectors");
  return hn::VFromD<DI>{
      _mm512_cvt_roundps_epi32(v.raw, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC)};
}
#endif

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

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace symwarp
HWY_AFTER_NAMESPACE();

#endif  // toggled include guard
