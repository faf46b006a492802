// SPDX-License-Identifier: Apache-2.0
// The demo picture: the inputs, the warped outputs and what is left of their
// difference, side by side.
#ifndef SYMWARP_TOOLS_DEMO_PICTURE_H
#define SYMWARP_TOOLS_DEMO_PICTURE_H

#include <cstdint>
#include <vector>

#include "demo/scene.h"

namespace symwarp_cli {

struct RgbImage {
  int32_t height = 0;
  int32_t width = 0;
  std::vector<uint8_t> rgb;  // height x width x 3
};

// One sampler's outputs and the RMS of out1 - out0 inside the margin.
struct DemoWarp {
  std::vector<float> out0, out1;
  double rms = 0.0;
};

// Two rows of four labelled tiles at half the frame size:
//   frame 0 | frame 1 | frame 1 - frame 0 | motion and knot grid
//   warped 0 | warped 1 (cubic) | difference after cubic | after Lanczos-3
// Differences share one colour scale (orange positive, blue negative).
RgbImage demo_picture(const DemoScene& scene, double rms_before, const DemoWarp& cubic,
                      const DemoWarp& lanczos);

}  // namespace symwarp_cli

#endif
