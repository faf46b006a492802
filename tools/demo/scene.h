// SPDX-License-Identifier: Apache-2.0
// The demo's synthetic input: a textured scene seen twice, moved by a known
// smooth motion that is given to the warp on an uneven knot grid.
#ifndef SYMWARP_TOOLS_DEMO_SCENE_H
#define SYMWARP_TOOLS_DEMO_SCENE_H

#include <cstdint>
#include <vector>

namespace symwarp_cli {

struct DemoScene {
  int32_t height = 0;
  int32_t width = 0;
  std::vector<float> knots_y, knots_x;  // uneven, first and last on the frame border
  std::vector<float> disp_y, disp_x;    // the motion at the knots, knots_y.size() x knots_x.size()
  std::vector<float> frame0, frame1;
  float max_motion = 0.0f;  // largest displacement length at a knot, pixels

  int32_t grid_h() const { return static_cast<int32_t>(knots_y.size()); }
  int32_t grid_w() const { return static_cast<int32_t>(knots_x.size()); }
};

// The scene point that the warp brings to pixel p lies at p - d(p)/2 in
// frame 0 and at p + d(p)/2 in frame 1, for the smooth motion d: so both
// warped frames approximate the texture itself and line up.
DemoScene make_demo_scene();

// The texture the warped frames should show at pixel (row, col).
float demo_texture(double row, double col);

// The motion d at pixel (row, col): row and column components in pixels.
struct DemoMotion {
  double dy, dx;
};
DemoMotion demo_motion(double row, double col);

}  // namespace symwarp_cli

#endif
