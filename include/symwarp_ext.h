/* SPDX-License-Identifier: Apache-2.0 */
/*
 * symwarp_ext: the options and helpers of the symwarp warp that its two-function
 * library (symwarp.h) leaves out, in a library of their own, libsymwarp_ext.
 * It holds its own copy of the same kernels: with border SYMWARP_BORDER_ZEROS
 * and time 0.5 its warp writes exactly the bits of fused_symmetric_warp_batch.
 *
 *   - border: what a tap outside the frame reads. SYMWARP_BORDER_ZEROS skips
 *     it (zero outside, symwarp.h); SYMWARP_BORDER_REPLICATE reads the
 *     nearest edge pixel (aaa|abcd|ddd); SYMWARP_BORDER_REFLECT the pixel
 *     mirrored about the edge pixel (dcb|abcd|cba). A pixel whose taps all
 *     lie inside the frame has the same bits in every mode; a position that
 *     is NaN or infinite gives 0 in every mode.
 *   - time t in [0, 1]: frame 0 is sampled at p - t * d and frame 1 at
 *     p + (1 - t) * d, both products rounded to float; t = 0.5 is the
 *     midpoint of symwarp.h.
 *
 * The frame helpers convert between interleaved (channel-last) frames of
 * several element types and the planar float32 frames the warp takes,
 * spread over the OpenMP team, and the check of a field for NaN and infinite
 * values.
 *
 * Every function returns SYMWARP_OK (0) or SYMWARP_ERROR (1): a size not
 * positive, a pointer null, a border mode, time or type code not listed here,
 * or scratch memory not had. On failure nothing is written.
 */
#ifndef SYMWARP_EXT_H
#define SYMWARP_EXT_H

#include <stdint.h>

#include "symwarp.h"

#if defined(_WIN32)
#  if defined(SYMWARP_BUILDING_EXT_LIBRARY)
#    define SYMWARP_EXT_API __declspec(dllexport)
#  else
#    define SYMWARP_EXT_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define SYMWARP_EXT_API __attribute__((visibility("default")))
#else
#  define SYMWARP_EXT_API
#endif

#define SYMWARP_BORDER_ZEROS 0
#define SYMWARP_BORDER_REPLICATE 1
#define SYMWARP_BORDER_REFLECT 2

/* Element types of the frame helpers. */
#define SYMWARP_TYPE_FLOAT32 0
#define SYMWARP_TYPE_FLOAT64 1
#define SYMWARP_TYPE_UINT8 2
#define SYMWARP_TYPE_UINT16 3
#define SYMWARP_TYPE_INT8 4
#define SYMWARP_TYPE_INT16 5
#define SYMWARP_TYPE_INT32 6
#define SYMWARP_TYPE_UINT32 7

#ifdef __cplusplus
extern "C" {
#endif

/* fused_symmetric_warp_batch (same parameters, same checks) with a border
 * mode and a time. */
SYMWARP_EXT_API int32_t symwarp_ext_warp_batch(
    const float *src0, const float *src1, float *dst0, float *dst1,
    const float *disp_y, const float *disp_x, int32_t batch,
    int32_t height, int32_t width, int32_t grid_h, int32_t grid_w,
    const float *knots_y, const float *knots_x, int32_t use_lanczos,
    int32_t shared_grid, int32_t border, float time);

/* `count` interleaved frames of `pixels` pixels of `channels` elements of
 * type `type` (element [n][p][c]) to count * channels float32 planes
 * (element [n][c][p]). Integers convert exactly up to 2^24; float64 rounds to
 * the nearest float32. */
SYMWARP_EXT_API int32_t symwarp_ext_to_planes(
    const void *src, int32_t type, int64_t count, int64_t pixels, int32_t channels,
    float *dst);

/* The inverse: planes [n][c][p] to interleaved frames [n][p][c] of `type`.
 * Integer types take the value rounded half away from zero, clamped to the
 * type's range, NaN as 0. */
SYMWARP_EXT_API int32_t symwarp_ext_from_planes(
    const float *src, int64_t count, int64_t pixels, int32_t channels, int32_t type,
    void *dst);

/* The index (C order) of the first NaN or infinite value of values[0, count)
 * in *first, -1 when every value is finite. Blocks of values are searched
 * on the OpenMP team, and none after a bad value found already. count = 0
 * gives -1. */
SYMWARP_EXT_API int32_t symwarp_ext_first_nonfinite(
    const float *values, int64_t count, int64_t *first);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* SYMWARP_EXT_H */
