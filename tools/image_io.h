// Reading and writing the images the tool works on: float32 TIFF (one page or
// a stack of pages, any number of samples per pixel, interleaved or planar)
// and 8/16-bit PNG (grey, grey+alpha, RGB, RGBA).
#ifndef SYMWARP_TOOLS_IMAGE_IO_H
#define SYMWARP_TOOLS_IMAGE_IO_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace symwarp_cli {

// How the file stored its samples, so that an output can be written alike.
enum class SampleType { kFloat32, kUint8, kUint16 };

// `pages` images of height x width with `channels` samples per pixel, held
// as one height x width plane per channel: plane p is channel p % channels
// of page p / channels, planes back to back, each row-major.
struct ImageStack {
  int32_t height = 0;
  int32_t width = 0;
  int32_t pages = 0;
  int32_t channels = 1;
  std::vector<float> pixels;

  // The layout of the file it came from (of its first page).
  SampleType sample_type = SampleType::kFloat32;
  bool separate_planes = false;          // TIFF planar configuration "separate"
  std::optional<uint16_t> photometric;   // TIFF photometric tag, when the file had one
  std::vector<uint16_t> extra_samples;   // TIFF extra-samples tag

  int64_t planes() const { return static_cast<int64_t>(pages) * channels; }
  size_t plane_size() const { return static_cast<size_t>(height) * static_cast<size_t>(width); }
  const float* plane(int64_t p) const { return pixels.data() + plane_size() * p; }
  float* plane(int64_t p) { return pixels.data() + plane_size() * p; }
};

// Reads every page of a float32 TIFF, or a PNG with 8-bit values k read as
// k / 255 and 16-bit values as k / 65535. The format comes from the file's
// first bytes, not its name. Throws a bad-input CliError naming the file.
ImageStack read_image(const std::string& path);

// Writes every page as float32 with the stack's channels, planar
// configuration and photometric interpretation (uncompressed strips; BigTIFF
// when large). Throws an output CliError.
void write_float_tiff(const std::string& path, const ImageStack& stack);

// Writes the first page as a PNG of 1 to 4 channels (grey, grey+alpha, RGB,
// RGBA): 8-bit when the stack came from an 8-bit PNG, 16-bit otherwise, each
// value mapped by png_level. Throws an output CliError.
void write_png(const std::string& path, const ImageStack& stack);

// Writes an 8-bit RGB PNG from height x width x 3 bytes.
void write_rgb8_png(const std::string& path, const uint8_t* rgb, int32_t height, int32_t width);

// The PNG level of a value at 8 or 16 bits: clamped to [0, 1], scaled by
// 255 or 65535 and rounded to nearest; NaN becomes 0. A level read as
// level / 255 or level / 65535 comes back as itself.
uint16_t png_level(float value, int bits);

// The file format an output name asks for, from its extension in any letter
// case: ".tif" and ".tiff" for TIFF, ".png" for PNG.
enum class OutputFormat { kNone, kTiff, kPng };
OutputFormat output_format(const std::string& path);

}  // namespace symwarp_cli

#endif
