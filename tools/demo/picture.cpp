// SPDX-License-Identifier: Apache-2.0
#include "demo/picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "demo/font.h"

namespace symwarp_cli {
namespace {

struct Rgb {
  // Levels from 0 to 255 kept as floats, so that mixing does not round; Canvas::put rounds once,
  // when it stores the pixel.
  float r, g, b;
};

constexpr Rgb kBackground{28, 31, 37};
constexpr Rgb kTitleColour{230, 232, 236};
constexpr Rgb kDetailColour{150, 156, 166};
constexpr Rgb kPositive{255, 150, 50};
constexpr Rgb kNegative{70, 160, 255};
constexpr float kDifferenceRange = 0.5f;  // a difference of this size saturates
constexpr int kGap = 16;
constexpr int kFontScale = 2;
// A glyph and three blank rows, scaled: (7 + 3) * 2 = 20 pixels.
constexpr int kLineHeight = (kGlyphHeight + 3) * kFontScale;
constexpr int kLabelBand = 2 * kLineHeight + 4;  // a title and a detail line
constexpr double kPi = 3.14159265358979323846;

// t = 0 gives a and t = 1 gives b. t is not clamped here, so callers keep it within 0..1.
Rgb mix(Rgb a, Rgb b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

class Canvas {
 public:
  Canvas(int32_t height, int32_t width) {
    image_.height = height;
    image_.width = width;
    // The cast makes the product a size_t, so a large canvas does not overflow int32_t.
    image_.rgb.resize(static_cast<size_t>(height) * width * 3);
    for (int32_t r = 0; r < height; ++r)
      for (int32_t c = 0; c < width; ++c) put(r, c, kBackground);
  }

  // Pixels outside the canvas are dropped, so text that runs over the edge is cut off there and
  // does no harm. Channels are clamped before the conversion, because a value outside 0..255 would
  // not survive the cast to uint8_t.
  void put(int32_t r, int32_t c, Rgb colour) {
    if (r < 0 || c < 0 || r >= image_.height || c >= image_.width) return;
    uint8_t* px = &image_.rgb[(static_cast<size_t>(r) * image_.width + c) * 3];
    const float channels[3] = {colour.r, colour.g, colour.b};
    for (int i = 0; i < 3; ++i)
      px[i] = static_cast<uint8_t>(std::lround(std::clamp(channels[i], 0.0f, 255.0f)));
  }

  // Unlike put, this does not check its bounds; the position must lie on the canvas.
  Rgb get(int32_t r, int32_t c) const {
    const uint8_t* px = &image_.rgb[(static_cast<size_t>(r) * image_.width + c) * 3];
    return {float(px[0]), float(px[1]), float(px[2])};
  }

  // top and left give the upper left corner of the first glyph. Each character advances (5 + 1) *
  // 2 = 12 pixels, and there is no line wrapping.
  void text(int32_t top, int32_t left, const std::string& s, Rgb colour) {
    for (size_t i = 0; i < s.size(); ++i) {
      const uint8_t* rows = glyph_rows(s[i]);
      const int32_t x0 = left + static_cast<int32_t>(i) * (kGlyphWidth + 1) * kFontScale;
      // Column gx is bit 4 - gx of its row, since bit 4 is the leftmost pixel. Each set bit
      // becomes a 2 x 2 block: k runs from 0 to 3, with k / 2 as the row and k % 2 as the column
      // inside the block.
      for (int gy = 0; gy < kGlyphHeight; ++gy)
        for (int gx = 0; gx < kGlyphWidth; ++gx)
          if (rows[gy] >> (kGlyphWidth - 1 - gx) & 1)
            for (int k = 0; k < kFontScale * kFontScale; ++k)
              put(top + gy * kFontScale + k / kFontScale, x0 + gx * kFontScale + k % kFontScale,
                  colour);
    }
  }

  // Moves the image out, so nothing may be drawn or read on the canvas afterwards.
  RgbImage take() { return std::move(image_); }

 private:
  RgbImage image_;
};

// Mean of each 2 x 2 block: the tiles show the frames at half size.
std::vector<float> halve(const float* src, int32_t height, int32_t width) {
  // Integer division drops the last row or column of an odd size, so the reads of p[width + 1]
  // below stay inside the source.
  const int32_t h = height / 2, w = width / 2;
  std::vector<float> out(static_cast<size_t>(h) * w);
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c) {
      // Upper left pixel of the block; p[width] is the one directly below it.
      const float* p = src + static_cast<size_t>(2 * r) * width + 2 * c;
      out[static_cast<size_t>(r) * w + c] = 0.25f * (p[0] + p[1] + p[width] + p[width + 1]);
    }
  return out;
}

// b must have at least as many elements as a.
std::vector<float> difference(const std::vector<float>& a, const std::vector<float>& b) {
  std::vector<float> d(a.size());
  for (size_t i = 0; i < a.size(); ++i) d[i] = a[i] - b[i];
  return d;
}

// Maps 0..1 to black..white and clamps what lies outside, such as overshoot from a resampling
// filter.
Rgb gray(float v) {
  const float level = std::clamp(v, 0.0f, 1.0f) * 255.0f;
  return {level, level, level};
}

// Zero keeps the background colour and kDifferenceRange reaches the full one: 0.25 gives t = 0.5,
// halfway there. Larger differences all look alike.
Rgb difference_colour(float d) {
  const float t = std::min(std::fabs(d) / kDifferenceRange, 1.0f);
  return mix(kBackground, d > 0 ? kPositive : kNegative, t);
}

// Direction as hue, length as brightness: the usual optical-flow colouring.
Rgb motion_colour(DemoMotion d, float max_motion) {
  // atan2 gives -pi..pi; dividing by pi, adding 1 and multiplying by 3 spreads that over the six
  // hue sectors. Motion straight to the right (dy = 0, dx > 0) gives hue 3, which comes out as
  // cyan.
  const double hue = (std::atan2(d.dy, d.dx) / kPi + 1.0) * 3.0;  // 0..6
  // Brightness runs from 0.35 at rest to 0.9 at max_motion, so still areas do not turn black.
  // max_motion must not be zero.
  const double value = 0.35 + 0.55 * std::min(std::hypot(d.dy, d.dx) / max_motion, 1.0);
  const double saturation = 0.6;
  // An angle of exactly pi gives hue 6, which the modulo wraps to sector 0, the colour at the
  // other end of the circle. Without it the table below would be read past its end.
  const int sector = static_cast<int>(hue) % 6;
  const double f = hue - std::floor(hue);
  // Within a sector one channel stays at value and one at p, the lowest level, while the third
  // falls (q) or rises (t) as f goes from 0 to 1. Each row of the table places these for one
  // sector, and neighbouring rows meet in the same colour.
  const double p = value * (1 - saturation), q = value * (1 - saturation * f),
               t = value * (1 - saturation * (1 - f));
  const double rgb[6][3] = {{value, t, p}, {q, value, p}, {p, value, t},
                            {p, q, value}, {t, p, value}, {value, p, q}};
  return {float(rgb[sector][0] * 255), float(rgb[sector][1] * 255), float(rgb[sector][2] * 255)};
}

struct Tile {
  int32_t top, left, size_h, size_w;
};

// colour_at receives positions relative to the tile, not to the canvas, so the same callback works
// wherever the tile lies.
template <typename Colour>
void fill_tile(Canvas& canvas, const Tile& tile, Colour colour_at) {
  for (int32_t r = 0; r < tile.size_h; ++r)
    for (int32_t c = 0; c < tile.size_w; ++c) canvas.put(tile.top + r, tile.left + c, colour_at(r, c));
}

// Knots are in frame pixels and tiles are at half size, hence ky / 2 and kx / 2. The min keeps a
// knot at or beyond the frame's end on the last row or column: in a tile of 256, a knot at 520
// would land on 260 and is drawn at 255. The lines are blended over what is already there, so the
// tile must be filled first.
void draw_knot_grid(Canvas& canvas, const Tile& tile, const DemoScene& scene) {
  const Rgb line{235, 235, 235};
  for (float ky : scene.knots_y) {
    const int32_t r = tile.top + std::min(static_cast<int32_t>(ky / 2), tile.size_h - 1);
    for (int32_t c = tile.left; c < tile.left + tile.size_w; ++c)
      canvas.put(r, c, mix(canvas.get(r, c), line, 0.45f));
  }
  for (float kx : scene.knots_x) {
    const int32_t c = tile.left + std::min(static_cast<int32_t>(kx / 2), tile.size_w - 1);
    for (int32_t r = tile.top; r < tile.top + tile.size_h; ++r)
      canvas.put(r, c, mix(canvas.get(r, c), line, 0.45f));
  }
  // A second pass, so that the solid 5 x 5 dots cover the line crossings, where two blends have
  // added up. Dots are clipped to the tile and do not spill into the gap or the label.
  for (float ky : scene.knots_y)
    for (float kx : scene.knots_x) {
      const int32_t r = tile.top + std::min(static_cast<int32_t>(ky / 2), tile.size_h - 1);
      const int32_t c = tile.left + std::min(static_cast<int32_t>(kx / 2), tile.size_w - 1);
      for (int32_t dr = -2; dr <= 2; ++dr)
        for (int32_t dc = -2; dc <= 2; ++dc)
          if (r + dr >= tile.top && r + dr < tile.top + tile.size_h && c + dc >= tile.left &&
              c + dc < tile.left + tile.size_w)
            canvas.put(r + dr, c + dc, line);
    }
}

std::string rms_label(const char* what, double rms) {
  char text[64];
  std::snprintf(text, sizeof text, "%sRMS %.4f", what, rms);
  return text;
}

}  // namespace

RgbImage demo_picture(const DemoScene& scene, double rms_before, const DemoWarp& cubic,
                      const DemoWarp& lanczos) {
  // Must agree with the size that halve returns, since the callbacks below index its result with
  // tw as the row length.
  const int32_t th = scene.height / 2, tw = scene.width / 2;
  // Every tile carries its label band above it and a gap after it, plus one leading gap. For 512 x
  // 512 frames that is 16 + 2 * (44 + 256 + 16) = 648 high and 16 + 4 * (256 + 16) = 1104 wide.
  Canvas canvas(kGap + 2 * (kLabelBand + th + kGap), kGap + 4 * (tw + kGap));
  // Gives the picture area below the label band. For the same frames, row 1, column 2 starts at
  // top 16 + 316 + 44 = 376 and left 16 + 2 * 272 = 560.
  auto tile_at = [&](int row, int col) {
    return Tile{kGap + row * (kLabelBand + th + kGap) + kLabelBand, kGap + col * (tw + kGap), th,
                tw};
  };
  // Draws both label lines in the band above the tile and returns the tile, so that the call can
  // be nested in the one that fills it.
  auto labelled = [&](int row, int col, const std::string& title, const std::string& detail) {
    const Tile tile = tile_at(row, col);
    canvas.text(tile.top - kLabelBand, tile.left, title, kTitleColour);
    canvas.text(tile.top - kLabelBand + kLineHeight, tile.left, detail, kDetailColour);
    return tile;
  };
  auto show_gray = [&](const Tile& tile, const std::vector<float>& half) {
    fill_tile(canvas, tile, [&](int32_t r, int32_t c) { return gray(half[r * tw + c]); });
  };
  // Both images are halved before they are subtracted, so the tile shows block means, while the
  // RMS in its label comes from the full-size pixels.
  auto show_difference = [&](const Tile& tile, const std::vector<float>& a,
                             const std::vector<float>& b) {
    const std::vector<float> d = difference(halve(a.data(), scene.height, scene.width),
                                            halve(b.data(), scene.height, scene.width));
    fill_tile(canvas, tile, [&](int32_t r, int32_t c) { return difference_colour(d[r * tw + c]); });
  };

  const int32_t h = scene.height, w = scene.width;
  show_gray(labelled(0, 0, "FRAME 0", "INPUT"), halve(scene.frame0.data(), h, w));
  show_gray(labelled(0, 1, "FRAME 1", "INPUT"), halve(scene.frame1.data(), h, w));
  show_difference(labelled(0, 2, "FRAME 1 - FRAME 0", rms_label("", rms_before)), scene.frame1,
                  scene.frame0);
  const Tile motion = labelled(0, 3, "MOTION",
                               std::to_string(scene.grid_h()) + " X " +
                                   std::to_string(scene.grid_w()) + " UNEVEN KNOTS");
  // Tile pixel (r, c) stands for frame position (2r, 2c). The colour comes from demo_motion itself
  // and not from the displacements stored at the knots.
  fill_tile(canvas, motion, [&](int32_t r, int32_t c) {
    return motion_colour(demo_motion(2.0 * r, 2.0 * c), scene.max_motion);
  });
  draw_knot_grid(canvas, motion, scene);

  show_gray(labelled(1, 0, "WARPED 0", "CUBIC"), halve(cubic.out0.data(), h, w));
  show_gray(labelled(1, 1, "WARPED 1", "CUBIC"), halve(cubic.out1.data(), h, w));
  show_difference(labelled(1, 2, "WARPED 1 - WARPED 0", rms_label("CUBIC, ", cubic.rms)),
                  cubic.out1, cubic.out0);
  // The longest detail line: with an RMS below 10 it has 21 characters, or 252 pixels, which just
  // fits a tile 256 wide. Text is not clipped to its tile, so a longer label would run into the
  // gap.
  show_difference(labelled(1, 3, "WARPED 1 - WARPED 0", rms_label("LANCZOS-3, ", lanczos.rms)),
                  lanczos.out1, lanczos.out0);
  return canvas.take();
}

}  // namespace symwarp_cli
