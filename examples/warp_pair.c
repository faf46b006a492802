/* SPDX-License-Identifier: Apache-2.0 */
/* Warps a synthetic pair: frame 1 is frame 0 moved down by 2 rows and left by
 * 1 column; the field says so, and both outputs should meet in the middle. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "symwarp.h"

/* Builds two shifted copies of one smooth texture, warps them towards each other with the cubic
   and then the Lanczos sampler, and prints how far the frames differ before and after. A failed
   status ends the run with exit code 1. */
enum { H = 64, W = 96, GH = 3, GW = 4 };

static float texture(float r, float c) { return sinf(0.3f * r) * cosf(0.2f * c) + 0.01f * c; }

int main(void) {
  float *src0 = malloc(sizeof(float) * H * W), *src1 = malloc(sizeof(float) * H * W);
  float *dst0 = malloc(sizeof(float) * H * W), *dst1 = malloc(sizeof(float) * H * W);
  float disp_y[GH * GW], disp_x[GH * GW];
  const float knots_y[GH] = {0.0f, 20.0f, 63.0f};        /* uneven spacing */
  const float knots_x[GW] = {0.0f, 30.0f, 50.0f, 95.0f};
  /* Every knot holds the same vector, so the uneven knot spacing does not change the motion
     between knots. */
  for (int i = 0; i < GH * GW; ++i) { disp_y[i] = 2.0f; disp_x[i] = -1.0f; }
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < W; ++c) {
      src0[r * W + c] = texture((float)r, (float)c);
      /* Sampling at r - 2 and c + 1 gives the stated motion: src1 at row 2, column 0 equals src0
         at row 0, column 1. */
      src1[r * W + c] = texture((float)r - 2.0f, (float)c + 1.0f);
    }

  for (int lanczos = 0; lanczos <= 1; ++lanczos) {
    int status = fused_symmetric_warp(src0, src1, dst0, dst1, disp_y, disp_x, H, W, GH, GW,
                                      knots_y, knots_x, lanczos);
    double before = 0.0, after = 0.0;
    int n = 0;
    /* Skips a 4-pixel border, where samples can fall outside a frame, leaving n = 56 * 88 = 4928
       pixels. */
    for (int r = 4; r < H - 4; ++r)
      for (int c = 4; c < W - 4; ++c, ++n) {
        before += fabs(src0[r * W + c] - src1[r * W + c]);
        after += fabs(dst0[r * W + c] - dst1[r * W + c]);
      }
    printf("%s: status %d, mean |frame0 - frame1| inside: before %.5f, after %.5f\n",
           lanczos ? "lanczos3" : "cubic   ", status, before / n, after / n);
    if (status != SYMWARP_OK) return 1;
  }
  free(src0); free(src1); free(dst0); free(dst1);
  return 0;
}
