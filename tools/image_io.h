// SPDX-License-Identifier: Apache-2.0
// Reading and writing the images the tool works on: TIFF (one page or a
// stack of pages of uint8, uint16, int16, float32 or float64 samples, any
// number of samples per pixel, interleaved or planar) and 8/16-bit PNG (grey,
// grey+alpha, RGB, RGBA). Stacks are read and written a few pages at a time,
// so that no stack needs to fit in memory; the headers of every page are read
// and checked before the first pixel.
#ifndef SYMWARP_TOOLS_IMAGE_IO_H
#define SYMWARP_TOOLS_IMAGE_IO_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace symwarp_cli {

// How a file stores its samples.
enum class SampleType { kUint8, kUint16, kInt16, kFloat32, kFloat64 };

const char* sample_type_name(SampleType type);  // "uint16", "float32", ...
bool is_integer(SampleType type);

// What the headers say about a file's images: `pages` images of height x
// width with `channels` samples per pixel. In memory a page is one height x
// width float plane per channel: plane p is channel p % channels of page
// p / channels, planes back to back, each row-major.
struct StackLayout {
  int32_t height = 0;
  int32_t width = 0;
  int32_t pages = 0;
  int32_t channels = 1;

  // The layout of the file it came from (of its first page).
  SampleType sample_type = SampleType::kFloat32;
  bool from_png = false;                 // PNG levels are read as level / 255 or / 65535
  bool separate_planes = false;          // TIFF planar configuration "separate"
  std::optional<uint16_t> photometric;   // TIFF photometric tag, when the file had one
  std::vector<uint16_t> extra_samples;   // TIFF extra-samples tag

  int64_t planes() const { return static_cast<int64_t>(pages) * channels; }
  size_t plane_size() const { return static_cast<size_t>(height) * static_cast<size_t>(width); }
  size_t page_floats() const { return plane_size() * static_cast<size_t>(channels); }
};

// A whole stack in memory.
struct ImageStack : StackLayout {
  std::vector<float> pixels;

  const float* plane(int64_t p) const { return pixels.data() + plane_size() * p; }
  float* plane(int64_t p) { return pixels.data() + plane_size() * p; }
};

// Reads a TIFF or a PNG page by page, in order. The format comes from the
// file's first bytes, not its name. TIFF integer samples are read as their
// values (a uint16 level of 1000 is 1000.0f), float64 rounded to float32;
// PNG levels k as k / 255 or k / 65535, so 0..1. Throws a bad-input CliError
// naming the file.
class StackReader {
 public:
  // Reads and checks the headers of every page, and no pixel.
  explicit StackReader(const std::string& path);
  ~StackReader();
  StackReader(const StackReader&) = delete;
  StackReader& operator=(const StackReader&) = delete;

  const StackLayout& layout() const;
  // Decodes the next `count` pages into count * channels planes at `planes`.
  void read_pages(int32_t count, float* planes);

  class Source;  // the TIFF or PNG behind it

 private:
  std::unique_ptr<Source> source_;
};

// The file format an output name asks for, from its extension in any letter
// case: ".tif" and ".tiff" for TIFF, ".png" for PNG.
enum class OutputFormat { kNone, kTiff, kPng };
OutputFormat output_format(const std::string& path);

// Writes a stack of `layout.pages` pages page by page, whole strips per call:
// a TIFF of `tiff_type` samples with the layout's channels, planar
// configuration and colour tags (uncompressed; BigTIFF when it would pass
// 3 GiB), or a PNG of the first page (8-bit when the layout's samples are
// uint8, 16-bit otherwise). Integer samples are the values rounded half away
// from zero and clamped to the type's range, NaN written as 0; PNG levels of
// a float or PNG layout are the values scaled by 255 or 65535 first, see
// png_level. Messages name `name` (the final output, not the file written
// to). Throws an output CliError.
class StackWriter {
 public:
  StackWriter(const std::string& path, const std::string& name, OutputFormat format,
              const StackLayout& layout, SampleType tiff_type);
  ~StackWriter();
  StackWriter(const StackWriter&) = delete;
  StackWriter& operator=(const StackWriter&) = delete;

  // Encodes the next `count` pages from count * channels planes.
  void write_pages(const float* planes, int32_t count);
  // Flushes and closes the file; every page must have been written.
  void finish();

  class Sink;

 private:
  std::unique_ptr<Sink> sink_;
};

// Reads every page of a file (for small files and the tests).
ImageStack read_image(const std::string& path);

// Writes a whole stack as float32 TIFF.
void write_float_tiff(const std::string& path, const ImageStack& stack);

// Writes the first page as a PNG of 1 to 4 channels (see StackWriter).
void write_png(const std::string& path, const ImageStack& stack);

// Writes an 8-bit RGB PNG from height x width x 3 bytes.
void write_rgb8_png(const std::string& path, const uint8_t* rgb, int32_t height, int32_t width);

// A value as an integer sample of [lo, hi]: rounded half away from zero and
// clamped, NaN becomes 0 (which lies in every range used here).
int32_t integer_level(double value, int32_t lo, int32_t hi);

// The PNG level of a value at 8 or 16 bits: clamped to [0, 1], scaled by
// 255 or 65535 and rounded to nearest; NaN becomes 0. A level read as
// level / 255 or level / 65535 comes back as itself.
uint16_t png_level(float value, int bits);

}  // namespace symwarp_cli

#endif
