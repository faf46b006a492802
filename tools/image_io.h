// Reading and writing the images the tool works on: single-channel float32
// TIFF (one page or a stack of pages) and 8/16-bit grayscale PNG.
#ifndef SYMWARP_TOOLS_IMAGE_IO_H
#define SYMWARP_TOOLS_IMAGE_IO_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace symwarp_cli {

// `pages` images of height x width, row-major, back to back.
struct ImageStack {
  int32_t height = 0;
  int32_t width = 0;
  int32_t pages = 0;
  std::vector<float> pixels;

  size_t page_size() const { return static_cast<size_t>(height) * static_cast<size_t>(width); }
  const float* page(int32_t n) const { return pixels.data() + page_size() * n; }
  float* page(int32_t n) { return pixels.data() + page_size() * n; }
};

// Reads every page of a single-channel float32 TIFF, or a grayscale PNG with
// 8-bit values k read as k / 255 and 16-bit values as k / 65535. The format
// comes from the file's first bytes, not its name. Throws a bad-input
// CliError naming the file.
ImageStack read_image(const std::string& path);

// Writes every page as float32 (uncompressed strips; BigTIFF when large).
// Throws an output CliError.
void write_float_tiff(const std::string& path, const ImageStack& stack);

// Writes one page as a 16-bit grayscale PNG, each value mapped by png16_level.
void write_gray16_png(const std::string& path, const float* pixels, int32_t height,
                      int32_t width);

// Writes an 8-bit RGB PNG from height x width x 3 bytes.
void write_rgb8_png(const std::string& path, const uint8_t* rgb, int32_t height, int32_t width);

// The 16-bit PNG level of a value: clamped to [0, 1], scaled by 65535 and
// rounded to nearest; NaN becomes 0. An 8-bit level k read as k / 255 comes
// back as k * 257, the same brightness.
uint16_t png16_level(float value);

// True when the name ends in ".png", in any letter case.
bool has_png_name(const std::string& path);

}  // namespace symwarp_cli

#endif
