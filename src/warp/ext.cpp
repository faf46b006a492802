// SPDX-License-Identifier: Apache-2.0
// The extension library's entry points (symwarp_ext.h): the warp with a
// border mode and a time, and the frame layout and type conversions.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "symwarp.h"
#include "symwarp_ext.h"
#include "warp/warp_calls.h"

namespace symwarp {
namespace {

// Pixels per block of the conversion loops: each thread takes whole blocks,
// reading and writing runs long enough to stream.
constexpr int64_t kBlockPixels = 4096;

// Pixels of one plane rounded to an integer type at a time (on the stack).
constexpr int64_t kRoundRun = 512;

// Values per block of the finite check (64 KiB of float32): small enough
// that a bad value stops the others soon, large enough that handing out a
// block costs nothing next to reading it.
constexpr int64_t kCheckBlockValues = int64_t{1} << 14;

// A float32 is NaN or infinite exactly when its exponent bits are all set.
constexpr uint32_t kExponentBits = 0x7f800000u;

uint32_t bits_of(const float* value) {
  uint32_t bits;
  std::memcpy(&bits, value, sizeof bits);
  return bits;
}

bool is_nonfinite(const float* value) { return (bits_of(value) & kExponentBits) == kExponentBits; }

// One branch-free pass, so that the compiler vectorises it.
bool any_nonfinite(const float* values, int64_t count) {
  uint32_t found = 0;
  for (int64_t i = 0; i < count; ++i) found |= is_nonfinite(values + i) ? 1u : 0u;
  return found != 0;
}

// Index of the first NaN or infinite value of values[0, count), count if none.
// Blocks are handed out in order to whichever thread is free (a thread the
// kernel has preempted holds up no share of its own); a block that starts
// after a bad value found already is skipped. Every block before the first
// bad value is searched whole, so the lowest index found is the first.
int64_t first_nonfinite(const float* values, int64_t count) {
  const int64_t blocks = (count + kCheckBlockValues - 1) / kCheckBlockValues;
  std::atomic<int64_t> first_bad{count};
// The whole team, even where fewer threads would read memory as fast: a
// smaller team than the warp's makes the runtime end the threads left over
// and start them again for the next call (measured on a loaded machine: the
// warp after a 6-thread check of a 15-thread team took 7 ms longer).
#pragma omp parallel for schedule(dynamic) if (blocks > 1)
  for (int64_t b = 0; b < blocks; ++b) {
    const int64_t start = b * kCheckBlockValues;
    if (first_bad.load(std::memory_order_relaxed) < start) continue;
    const int64_t end = std::min(start + kCheckBlockValues, count);
    if (!any_nonfinite(values + start, end - start)) continue;
    int64_t found = start;
    while (!is_nonfinite(values + found)) ++found;
    int64_t seen = first_bad.load(std::memory_order_relaxed);
    while (found < seen && !first_bad.compare_exchange_weak(seen, found,
                                                              std::memory_order_relaxed)) {
    }
  }
  return first_bad.load();
}

template <class T>
float to_float(T value) {
  return static_cast<float>(value);
}

// Round half away from zero, clamped to T's range, NaN as 0.
template <class T>
T from_float(float value) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(value);
  } else if constexpr (sizeof(T) <= 2) {
    // Every bound is a float here and every clamped value below 2^24, so
    // the whole part converts to int32 and the fraction it leaves is exact:
    // selects, conversions and compares only, which the compiler vectorises
    // (std::round is a library call). Every compare is made whatever the
    // others give, or the compiler keeps the branches. NaN takes lo in the
    // clamp and is replaced at the end.
    constexpr float lo = static_cast<float>(std::numeric_limits<T>::min());
    constexpr float hi = static_cast<float>(std::numeric_limits<T>::max());
    const float above = value > lo ? value : lo;
    const float clamped = above < hi ? above : hi;
    const int32_t whole = static_cast<int32_t>(clamped);  // toward zero
    const float fraction = clamped - static_cast<float>(whole);
    const int32_t rounded = whole + (fraction >= 0.5f ? 1 : 0) - (fraction <= -0.5f ? 1 : 0);
    return value == value ? static_cast<T>(rounded) : T{0};
  } else {
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
    const double v = value;
    if (!(v > lo)) return std::isnan(v) ? T{0} : std::numeric_limits<T>::min();
    if (v >= hi) return std::numeric_limits<T>::max();
    return static_cast<T>(std::round(v));
  }
}

// Runs convert(n, first, last) for every block of kBlockPixels pixels
// [first, last) of every frame n, over the OpenMP team.
template <class Convert>
void for_each_block(int64_t count, int64_t pixels, const Convert& convert) {
  const int64_t blocks = (pixels + kBlockPixels - 1) / kBlockPixels;
// Blocks go to whichever thread is free: on a busy machine a thread the
// kernel preempts would otherwise hold up its whole share.
#pragma omp parallel for schedule(dynamic)
  for (int64_t k = 0; k < count * blocks; ++k) {
    const int64_t n = k / blocks;
    const int64_t first = (k - n * blocks) * kBlockPixels;
    convert(n, first, first + kBlockPixels < pixels ? first + kBlockPixels : pixels);
  }
}

// Interleaved [n][p][c] <-> planar [n][c][p]. Constant channel counts let
// the compiler unroll the interleave of the usual ones.
template <int kChannels, class T>
void to_planes_blocks(const T* src, int64_t count, int64_t pixels, int32_t channels, float* dst) {
  const int64_t c_count = kChannels > 0 ? kChannels : channels;
  for_each_block(count, pixels, [=](int64_t n, int64_t first, int64_t last) {
    const T* in = src + n * pixels * c_count;
    float* out = dst + n * pixels * c_count;
    for (int64_t p = first; p < last; ++p)
      for (int64_t c = 0; c < c_count; ++c) out[c * pixels + p] = to_float(in[p * c_count + c]);
  });
}

template <int kChannels, class T>
void from_planes_blocks(const float* src, int64_t count, int64_t pixels, int32_t channels,
                        T* dst) {
  const int64_t c_count = kChannels > 0 ? kChannels : channels;
  for_each_block(count, pixels, [=](int64_t n, int64_t first, int64_t last) {
    const float* in = src + n * pixels * c_count;
    T* out = dst + n * pixels * c_count;
    if constexpr (std::is_floating_point_v<T>) {
      for (int64_t p = first; p < last; ++p)
        for (int64_t c = 0; c < c_count; ++c) out[p * c_count + c] = static_cast<T>(in[c * pixels + p]);
    } else if constexpr (kChannels > 0) {
      // A run of every plane rounded first, where the compiler vectorises
      // it, then interleaved: rounding inside the interleave stays scalar.
      T rounded[kChannels][kRoundRun];
      for (int64_t start = first; start < last; start += kRoundRun) {
        const int64_t run = std::min(kRoundRun, last - start);
        for (int64_t c = 0; c < kChannels; ++c)
          for (int64_t i = 0; i < run; ++i) rounded[c][i] = from_float<T>(in[c * pixels + start + i]);
        for (int64_t i = 0; i < run; ++i)
          for (int64_t c = 0; c < kChannels; ++c) out[(start + i) * kChannels + c] = rounded[c][i];
      }
    } else {
      for (int64_t p = first; p < last; ++p)
        for (int64_t c = 0; c < c_count; ++c)
          out[p * c_count + c] = from_float<T>(in[c * pixels + p]);
    }
  });
}

template <class T>
void to_planes_typed(const void* src, int64_t count, int64_t pixels, int32_t channels,
                     float* dst) {
  const T* in = static_cast<const T*>(src);
  switch (channels) {
    case 1: return to_planes_blocks<1>(in, count, pixels, channels, dst);
    case 3: return to_planes_blocks<3>(in, count, pixels, channels, dst);
    case 4: return to_planes_blocks<4>(in, count, pixels, channels, dst);
    default: return to_planes_blocks<0>(in, count, pixels, channels, dst);
  }
}

template <class T>
void from_planes_typed(const float* src, int64_t count, int64_t pixels, int32_t channels,
                       void* dst) {
  T* out = static_cast<T*>(dst);
  switch (channels) {
    case 1: return from_planes_blocks<1>(src, count, pixels, channels, out);
    case 3: return from_planes_blocks<3>(src, count, pixels, channels, out);
    case 4: return from_planes_blocks<4>(src, count, pixels, channels, out);
    default: return from_planes_blocks<0>(src, count, pixels, channels, out);
  }
}

// Calls Convert<T>::run(args...) for the element type of `type`; false for
// an unknown code.
template <template <class> class Convert, class... Args>
bool with_type(int32_t type, Args... args) {
  switch (type) {
    case SYMWARP_TYPE_FLOAT32: Convert<float>::run(args...); return true;
    case SYMWARP_TYPE_FLOAT64: Convert<double>::run(args...); return true;
    case SYMWARP_TYPE_UINT8: Convert<uint8_t>::run(args...); return true;
    case SYMWARP_TYPE_UINT16: Convert<uint16_t>::run(args...); return true;
    case SYMWARP_TYPE_INT8: Convert<int8_t>::run(args...); return true;
    case SYMWARP_TYPE_INT16: Convert<int16_t>::run(args...); return true;
    case SYMWARP_TYPE_INT32: Convert<int32_t>::run(args...); return true;
    case SYMWARP_TYPE_UINT32: Convert<uint32_t>::run(args...); return true;
    default: return false;
  }
}

template <class T>
struct ToPlanes {
  static void run(const void* src, int64_t count, int64_t pixels, int32_t channels, float* dst) {
    to_planes_typed<T>(src, count, pixels, channels, dst);
  }
};

template <class T>
struct FromPlanes {
  static void run(const float* src, int64_t count, int64_t pixels, int32_t channels,
                  void* dst) {
    from_planes_typed<T>(src, count, pixels, channels, dst);
  }
};

bool valid_frames(const void* src, int64_t count, int64_t pixels, int32_t channels,
                  const void* dst) {
  return src && dst && count > 0 && pixels > 0 && channels > 0 &&
         count <= INT64_MAX / pixels / channels;
}

}  // namespace
}  // namespace symwarp

extern "C" {

SYMWARP_EXT_API int32_t symwarp_ext_warp_batch(const float* src0, const float* src1, float* dst0,
                                               float* dst1, const float* disp_y,
                                               const float* disp_x, int32_t batch,
                                               int32_t height, int32_t width, int32_t grid_h,
                                               int32_t grid_w, const float* knots_y,
                                               const float* knots_x, int32_t use_lanczos,
                                               int32_t shared_grid, int32_t border, float time) {
  if (!symwarp::valid_options(border, time)) return SYMWARP_ERROR;
  return symwarp::warp_batch_checked(src0, src1, dst0, dst1, disp_y, disp_x, batch, height,
                                     width, grid_h, grid_w, knots_y, knots_x, use_lanczos != 0,
                                     shared_grid != 0,
                                     symwarp::WarpOptions{static_cast<symwarp::Border>(border),
                                                          time});
}

SYMWARP_EXT_API int32_t symwarp_ext_to_planes(const void* src, int32_t type, int64_t count,
                                              int64_t pixels, int32_t channels, float* dst) {
  if (!symwarp::valid_frames(src, count, pixels, channels, dst)) return SYMWARP_ERROR;
  return symwarp::with_type<symwarp::ToPlanes>(type, src, count, pixels, channels, dst)
             ? SYMWARP_OK
             : SYMWARP_ERROR;
}

SYMWARP_EXT_API int32_t symwarp_ext_from_planes(const float* src, int64_t count, int64_t pixels,
                                                int32_t channels, int32_t type, void* dst) {
  if (!symwarp::valid_frames(src, count, pixels, channels, dst)) return SYMWARP_ERROR;
  return symwarp::with_type<symwarp::FromPlanes>(type, src, count, pixels, channels, dst)
             ? SYMWARP_OK
             : SYMWARP_ERROR;
}

SYMWARP_EXT_API int32_t symwarp_ext_first_nonfinite(const float* values, int64_t count,
                                                    int64_t* first) {
  if (!first || count < 0 || (count > 0 && !values)) return SYMWARP_ERROR;
  const int64_t found = symwarp::first_nonfinite(values, count);
  *first = found < count ? found : -1;
  return SYMWARP_OK;
}

}  // extern "C"
