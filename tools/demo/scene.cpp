// SPDX-License-Identifier: Apache-2.0
#include "demo/scene.h"

#include <algorithm>
#include <cmath>

namespace symwarp_cli {
namespace {

constexpr int32_t kSize = 512;
constexpr double kPi = 3.14159265358979323846;

// The point m with m + sign * d(m) / 2 = p, by fixed-point iteration: d/2
// changes by at most 0.06 pixel per pixel, so each step shrinks the error
// about twentyfold.
void solve_scene_point(double row, double col, double sign, double* m_row, double* m_col) {
  double r = row, c = col;
  for (int i = 0; i < 6; ++i) {
    const DemoMotion d = demo_motion(r, c);
    r = row - sign * 0.5 * d.dy;
    c = col - sign * 0.5 * d.dx;
  }
  *m_row = r;
  *m_col = c;
}

}  // namespace

// A slow swirl of up to about 12 pixels: smooth enough that the cubic
// upsampling from the coarse knots reproduces it closely.
DemoMotion demo_motion(double row, double col) {
  const double u = col / kSize, v = row / kSize;
  return {9.0 * std::sin(2 * kPi * (0.8 * u + 0.15)) * std::cos(kPi * v) + 3.5 * v - 1.5,
          10.0 * std::cos(2 * kPi * (0.6 * v + 0.1)) * std::sin(2 * kPi * (0.4 * u + 0.2)) -
              3.0 * u};
}

float demo_texture(double row, double col) {
  const double y = row - kSize / 2.0, x = col - kSize / 2.0;
  // Checkerboard with edges softened over about two pixels, so that the
  // samplers see a band-limited image.
  const double s = std::sin(kPi * x / 32.0) * std::sin(kPi * y / 32.0);
  const double checker = 0.5 + 0.5 * std::tanh(2.2 * s / (std::fabs(s) + 0.35));
  // Rings in a disc at the centre, blended in over a few pixels.
  const double r = std::hypot(y, x);
  const double rings = 0.5 + 0.5 * std::cos(2 * kPi * r / 24.0);
  const double in_disc = 1.0 / (1.0 + std::exp((r - 150.0) / 6.0));
  const double shade = 0.75 + 0.25 * std::cos(2 * kPi * (col + 0.5 * row) / 700.0);
  const double value = (0.12 + 0.76 * checker) * (1 - in_disc) + (0.2 + 0.6 * rings) * in_disc;
  return static_cast<float>(value * shade);
}

DemoScene make_demo_scene() {
  DemoScene scene;
  scene.height = kSize;
  scene.width = kSize;
  scene.knots_y = {0, 45, 100, 170, 250, 320, 390, 450, 511};
  scene.knots_x = {0, 70, 130, 215, 300, 360, 440, 511};
  for (float ky : scene.knots_y)
    for (float kx : scene.knots_x) {
      const DemoMotion d = demo_motion(ky, kx);
      scene.disp_y.push_back(static_cast<float>(d.dy));
      scene.disp_x.push_back(static_cast<float>(d.dx));
      scene.max_motion = std::max(scene.max_motion, static_cast<float>(std::hypot(d.dy, d.dx)));
    }

  const size_t pixels = static_cast<size_t>(kSize) * kSize;
  scene.frame0.resize(pixels);
  scene.frame1.resize(pixels);
#pragma omp parallel for schedule(static)
  for (int32_t r = 0; r < kSize; ++r)
    for (int32_t c = 0; c < kSize; ++c) {
      double m_row, m_col;
      // The warp reads frame 0 at p - d/2: so frame 0 shows m at m - d(m)/2.
      solve_scene_point(r, c, -1.0, &m_row, &m_col);
      scene.frame0[static_cast<size_t>(r) * kSize + c] = demo_texture(m_row, m_col);
      solve_scene_point(r, c, +1.0, &m_row, &m_col);
      scene.frame1[static_cast<size_t>(r) * kSize + c] = demo_texture(m_row, m_col);
    }
  return scene;
}

}  // namespace symwarp_cli
