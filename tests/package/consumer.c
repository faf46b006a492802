/* SPDX-License-Identifier: Apache-2.0 */
/* Links the installed library and calls both entry points. */
#include <stdio.h>

#include <symwarp.h>

/* Checks by status alone that a single warp and a batch warp succeed and a zero height is refused;
   the pixel is printed, never compared. */
int main(void) {
  float src[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, dst0[12], dst1[12];
  float disp_y[1] = {0.0f}, disp_x[1] = {0.0f}, knot = 0.0f;
  int32_t single = fused_symmetric_warp(src, src, dst0, dst1, disp_y, disp_x, 3, 4, 1, 1, &knot,
                                        &knot, 0);
  /* The same 12 floats now hold 2 items of 2 x 3 pixels; the final 1 shares the one-element field
     between them. */
  int32_t batch = fused_symmetric_warp_batch(src, src, dst0, dst1, disp_y, disp_x, 2, 2, 3, 1, 1,
                                             &knot, &knot, 1, 1);
  int32_t refused = fused_symmetric_warp(src, src, dst0, dst1, disp_y, disp_x, 0, 4, 1, 1, &knot,
                                         &knot, 0);
  printf("single %d, batch %d, zero height %d, dst0[5] = %g\n", single, batch, refused, dst0[5]);
  return single == SYMWARP_OK && batch == SYMWARP_OK && refused == SYMWARP_ERROR ? 0 : 1;
}
