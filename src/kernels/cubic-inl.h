// SPDX-License-Identifier: Apache-2.0
// Vector form of cubic_weights (cubic.h), one fraction per lane. Included
// once per SIMD target (Highway's foreach_target), hence the toggled include
// guard.
#if defined(SYMWARP_KERNELS_CUBIC_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SYMWARP_KERNELS_CUBIC_INL_H_
#undef SYMWARP_KERNELS_CUBIC_INL_H_
#else
#define SYMWARP_KERNELS_CUBIC_INL_H_
#endif

#include <hwy/highway.h>

#include "kernels/cubic.h"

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

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace symwarp
HWY_AFTER_NAMESPACE();

#endif  // toggled include guard
