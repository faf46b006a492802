/* SPDX-License-Identifier: Apache-2.0 */
/*
 * symwarp: fused symmetric warp of float32 frame pairs.
 *
 * A displacement field given on a coarse knot grid (knots at arbitrary,
 * increasing pixel positions along each axis) is upsampled to every pixel by
 * cubic convolution. Frame 0 is sampled half a displacement backward and
 * frame 1 half a displacement forward, so both outputs show the scene at the
 * midpoint of the motion.
 *
 * Conventions
 *   - Frames are row-major float32, no padding; pixel (r, c) is element
 *     r * width + c and lies exactly at position (r, c).
 *   - Fields are row-major grid_h x grid_w; disp_y is the row component,
 *     disp_x the column component, both in pixels.
 *   - knots_y[i] is the pixel row of knot row i, knots_x[k] the pixel column
 *     of knot column k.
 *   - Pixels outside a frame count as zero; the field is extended by its edge
 *     values.
 *   - use_lanczos == 0 selects Keys cubic (4x4) image sampling, any other
 *     value tabulated Lanczos-3 (6x6).
 *
 * Both functions return SYMWARP_OK (0) on success and SYMWARP_ERROR (1) when
 * a size is not positive, a pointer is null or scratch memory (height + 6 x
 * width floats, and a 96 KiB table for Lanczos) cannot be allocated. On failure
 * the outputs are left untouched. Outputs must not overlap each other or any
 * input. Calls are thread-safe; each call runs one OpenMP parallel loop over
 * rows on the runtime's default team.
 */
#ifndef SYMWARP_H
#define SYMWARP_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(SYMWARP_BUILDING_LIBRARY)
#    define SYMWARP_API __declspec(dllexport)
#  else
#    define SYMWARP_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define SYMWARP_API __attribute__((visibility("default")))
#else
#  define SYMWARP_API
#endif

#define SYMWARP_OK 0
#define SYMWARP_ERROR 1

#ifdef __cplusplus
extern "C" {
#endif

/* Warps one frame pair of height x width with one field pair of
 * grid_h x grid_w. */
SYMWARP_API int32_t fused_symmetric_warp(
    const float *src0, const float *src1, float *dst0, float *dst1,
    const float *disp_y, const float *disp_x,
    int32_t height, int32_t width, int32_t grid_h, int32_t grid_w,
    const float *knots_y, const float *knots_x, int32_t use_lanczos);

/* Warps `batch` frame pairs laid back to back in each frame array. With
 * shared_grid == 0 each item has its own field pair (batch fields back to
 * back in disp_y and disp_x); with any other value every item uses the one
 * pair at the start of disp_y and disp_x. Each item's result is bit-identical
 * to a fused_symmetric_warp call on that item. */
SYMWARP_API int32_t fused_symmetric_warp_batch(
    const float *src0, const float *src1, float *dst0, float *dst1,
    const float *disp_y, const float *disp_x, int32_t batch,
    int32_t height, int32_t width, int32_t grid_h, int32_t grid_w,
    const float *knots_y, const float *knots_x, int32_t use_lanczos,
    int32_t shared_grid);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* SYMWARP_H */
