/* SPDX-License-Identifier: Apache-2.0 */
/* Links the installed extension library and warps with a border mode and a time. */
#include <stdio.h>

#include <symwarp_ext.h>

int main(void) {
  float src[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, dst0[12], dst1[12];
  float disp_y[1] = {2.0f}, disp_x[1] = {0.0f}, knot = 0.0f;
  /* Frame 0 moves back by t * 2 = 1 row, replicating row 0 above the frame. */
  int32_t status = symwarp_ext_warp_batch(src, src, dst0, dst1, disp_y, disp_x, 1, 3, 4, 1, 1,
                                          &knot, &knot, 0, 1, SYMWARP_BORDER_REPLICATE, 0.5f);
  int32_t refused = symwarp_ext_warp_batch(src, src, dst0, dst1, disp_y, disp_x, 1, 3, 4, 1, 1,
                                           &knot, &knot, 0, 1, SYMWARP_BORDER_REPLICATE, 1.5f);
  printf("ext %d, time 1.5 %d, dst0[1] = %g, dst0[5] = %g\n", status, refused, dst0[1], dst0[5]);
  return status == SYMWARP_OK && refused == SYMWARP_ERROR && dst0[1] == 1.0f && dst0[5] == 1.0f
             ? 0
             : 1;
}
