// SPDX-License-Identifier: Apache-2.0
// The hostile float values that tests, fuzzers and benchmarks feed the warp:
// values that take unusual paths through its arithmetic, and values at which
// its index arithmetic changes. Needs neither the library nor a test
// framework.
#ifndef SYMWARP_TESTS_HARNESS_SPECIAL_VALUES_H
#define SYMWARP_TESTS_HARNESS_SPECIAL_VALUES_H

#include <cstddef>
#include <cstdint>
#include <limits>

#include "float_bits.h"

namespace symwarp_harness {

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();

// NaNs of both signs with and without payload, quiet and signalling;
// infinities; zeros of both signs; denormals and the smallest normal;
// magnitudes whose products overflow; positions far past any frame. Held as
// bits, so that every platform reads the same values.
//
// Append only: the fixed calls (fixed_calls_test.cpp) draw from the first
// kRecordedSpecialCount entries, in this order, and their recorded digests
// hold what they drew.
inline constexpr uint32_t kSpecialFloatBits[] = {
    0x7fc00000u, 0xffc00000u, 0x7fc12345u, 0x7fa00001u, 0xff800001u, 0x7f800000u, 0xff800000u,
    0x00000000u, 0x80000000u, 0x00000001u, 0x80400000u, 0x7f61b1e6u /* 3e38 */,
    0xfe967699u /* -1e38 */, 0x4fb2d05eu /* 6e9 */, 0xcfb2d05eu /* -6e9 */,
    0x0da24260u /* 1e-30 */,
    // after the fixed calls' sixteen
    0xffc00001u, 0xffa00001u, 0x7f800001u, 0x80000001u, 0x8020aac8u /* -3e-39 */,
    0x000116c2u /* 1e-40 */, 0x00800000u /* smallest normal */, 0x7f7fffffu /* largest */,
    0xff7fffffu, 0x7e967699u /* 1e38 */, 0x60ad78ecu /* 1e20 */};
inline constexpr size_t kSpecialFloatCount = sizeof kSpecialFloatBits / sizeof kSpecialFloatBits[0];
inline constexpr size_t kRecordedSpecialCount = 16;
static_assert(kRecordedSpecialCount <= kSpecialFloatCount);

inline float special_float(size_t i) { return from_bits(kSpecialFloatBits[i]); }

// Where index arithmetic changes.
inline constexpr float kIndexEdgeFloats[] = {
    2147483648.0f, -2147483648.0f,  // 2^31: the first float whose floor leaves int32
    2147483520.0f, -2147483520.0f,  // the last float below 2^31
    4294967296.0f, 3e9f, -3e9f,     // 2^32 and 3e9: past int32
    16777216.0f, 16777218.0f,       // 2^24, where floats step by two, and the float after
    1e-12f, 9.9e-13f,               // the smallest knot gap the knot map divides by, and below
    0.99999994f, 1.00000012f};      // the floats either side of one

}  // namespace symwarp_harness

#endif
