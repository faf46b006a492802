#include "image_io.h"

#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "cli_error.h"

namespace symwarp_cli {
namespace {

// ---------------------------------------------------------------- TIFF

// libtiff reports through process-wide handlers: keep the last error for the
// message we throw, and drop warnings (unknown tags and the like).
std::string g_tiff_error;

void on_tiff_error(const char*, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  g_tiff_error = text;
  std::replace(g_tiff_error.begin(), g_tiff_error.end(), '\n', ' ');
}

void on_tiff_warning(const char*, const char*, va_list) {}

void reset_tiff_error() {
  TIFFSetErrorHandler(on_tiff_error);
  TIFFSetWarningHandler(on_tiff_warning);
  g_tiff_error.clear();
}

std::string tiff_reason() { return g_tiff_error.empty() ? "libtiff failed" : g_tiff_error; }

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// Makes room for `count` more floats; a size beyond memory (often a corrupt
// header) is bad input, not a crash.
void grow(std::vector<float>* pixels, size_t count, const std::string& where) {
  try {
    pixels->resize(pixels->size() + count);
  } catch (const std::exception&) {  // bad_alloc or length_error
    throw input_error(where + ": too large to hold in memory");
  }
}

std::string pixel_type_name(uint16_t samples, uint16_t bits, uint16_t format) {
  const char* kind = format == SAMPLEFORMAT_IEEEFP ? "float"
                     : format == SAMPLEFORMAT_INT  ? "int"
                     : format == SAMPLEFORMAT_UINT ? "uint"
                                                   : "untyped";
  std::string name = kind + std::to_string(bits);
  if (samples != 1) name = std::to_string(samples) + "-sample " + name;
  return name;
}

// Reads the current directory's samples into its `channels` planes, from
// strips or tiles, with the samples of a pixel together (contiguous) or each
// channel apart (separate).
bool read_tiff_page(TIFF* tif, float* planes, uint32_t height, uint32_t width,
                    uint16_t channels, bool separate) {
  const size_t plane_size = static_cast<size_t>(height) * width;
  // A group is what one strip or tile holds: every channel, or one.
  const uint16_t groups = separate ? channels : 1;
  const uint16_t per_group = separate ? 1 : channels;
  auto scatter = [&](const float* from, size_t stride, uint32_t y, uint32_t x, uint32_t rows,
                     uint32_t cols, uint16_t group) {
    for (uint32_t r = 0; r < rows; ++r)
      for (uint32_t c = 0; c < cols; ++c)
        for (uint16_t k = 0; k < per_group; ++k)
          planes[(group * per_group + k) * plane_size + static_cast<size_t>(y + r) * width + x +
                 c] = from[(r * stride + c) * per_group + k];
  };
  if (!TIFFIsTiled(tif)) {
    std::vector<float> row(static_cast<size_t>(TIFFScanlineSize(tif)) / sizeof(float) + 1);
    if (row.size() < static_cast<size_t>(width) * per_group) return false;
    for (uint16_t group = 0; group < groups; ++group)
      for (uint32_t r = 0; r < height; ++r) {
        if (TIFFReadScanline(tif, row.data(), r, group) < 0) return false;
        scatter(row.data(), width, r, 0, 1, width, group);
      }
    return true;
  }
  uint32_t tile_w = 0, tile_h = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_w);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_h);
  if (tile_w == 0 || tile_h == 0) return false;
  std::vector<float> tile(static_cast<size_t>(TIFFTileSize(tif)) / sizeof(float) + 1);
  if (tile.size() < static_cast<size_t>(tile_w) * tile_h * per_group) return false;
  for (uint16_t group = 0; group < groups; ++group)
    for (uint32_t y = 0; y < height; y += tile_h)
      for (uint32_t x = 0; x < width; x += tile_w) {
        if (TIFFReadTile(tif, tile.data(), x, y, 0, group) < 0) return false;
        scatter(tile.data(), tile_w, y, x, std::min(tile_h, height - y),
                std::min(tile_w, width - x), group);
      }
  return true;
}

ImageStack read_tiff(const std::string& path) {
  reset_tiff_error();
  TiffHandle tif(TIFFOpen(path.c_str(), "r"));
  if (!tif) throw input_error(path + ": unreadable TIFF (" + tiff_reason() + ")");
  ImageStack stack;
  do {
    const std::string where = path + ": page " + std::to_string(stack.pages + 1);
    uint32_t width = 0, height = 0;
    uint16_t samples = 1, bits = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
    if (samples == 0 || bits != 32 || format != SAMPLEFORMAT_IEEEFP)
      throw input_error(where + ": " + pixel_type_name(samples, bits, format) +
                        " pixels are not supported (need float32)");
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX)
      throw input_error(where + ": unsupported size " + std::to_string(height) + " x " +
                        std::to_string(width));
    if (stack.pages == 0) {
      stack.height = static_cast<int32_t>(height);
      stack.width = static_cast<int32_t>(width);
      stack.channels = samples;
      stack.separate_planes = samples > 1 && planar == PLANARCONFIG_SEPARATE;
      uint16_t photometric = 0;
      if (TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric)) stack.photometric = photometric;
      uint16_t extra_count = 0;
      const uint16_t* extra = nullptr;
      if (TIFFGetField(tif.get(), TIFFTAG_EXTRASAMPLES, &extra_count, &extra) && extra)
        stack.extra_samples.assign(extra, extra + extra_count);
      try {  // one allocation for the whole stack when it fits; grow() decides otherwise
        stack.pixels.reserve(stack.plane_size() * samples * TIFFNumberOfDirectories(tif.get()));
      } catch (const std::exception&) {
      }
    } else if (static_cast<int32_t>(height) != stack.height ||
               static_cast<int32_t>(width) != stack.width || samples != stack.channels) {
      throw input_error(where + " is " + std::to_string(height) + " x " + std::to_string(width) +
                        " x " + std::to_string(samples) + ", page 1 is " +
                        std::to_string(stack.height) + " x " + std::to_string(stack.width) +
                        " x " + std::to_string(stack.channels) + " (rows x columns x samples)");
    }
    if (stack.pages == INT32_MAX) throw input_error(path + ": too many pages");
    grow(&stack.pixels, stack.plane_size() * samples,
         where + " (" + std::to_string(height) + " x " + std::to_string(width) + ")");
    if (!read_tiff_page(tif.get(), stack.plane(stack.planes()), height, width, samples,
                        planar == PLANARCONFIG_SEPARATE))
      throw input_error(where + ": unreadable pixels (" + tiff_reason() + ")");
    ++stack.pages;
    g_tiff_error.clear();
  } while (TIFFReadDirectory(tif.get()));
  // TIFFReadDirectory returns 0 both at the last page and on a broken one.
  if (!g_tiff_error.empty())
    throw input_error(path + ": page " + std::to_string(stack.pages + 1) + ": " + g_tiff_error);
  return stack;
}

// ---------------------------------------------------------------- PNG

// libpng reports errors by longjmp: the handler stores the text in the
// buffer given as error pointer and jumps back into png_guarded.
constexpr size_t kPngMessageSize = 256;

void on_png_error(png_structp png, png_const_charp message) {
  std::snprintf(static_cast<char*>(png_get_error_ptr(png)), kPngMessageSize, "%s", message);
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// Runs libpng calls and returns false when libpng reported an error. The
// step must only call libpng: the jump skips its frame without unwinding.
template <typename Step>
bool png_guarded(png_structp png, Step&& step) {
  if (setjmp(png_jmpbuf(png))) return false;
  step();
  return true;
}

int png_channels(int color_type) {
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 0;  // palette
  }
}

ImageStack read_png(const std::string& path, FILE* file) {
  char message[kPngMessageSize] = "";
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, message, on_png_error, on_png_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  struct Release {
    png_structp& png;
    png_infop& info;
    ~Release() { png_destroy_read_struct(&png, &info, nullptr); }
  } release{png, info};
  if (!info) throw CliError(kExitWarpFailed, "out of memory");

  png_uint_32 width = 0, height = 0;
  int depth = 0, color = 0;
  const bool header_ok = png_guarded(png, [&] {
    png_init_io(png, file);
    png_read_info(png, info);
    png_get_IHDR(png, info, &width, &height, &depth, &color, nullptr, nullptr, nullptr);
  });
  if (!header_ok) throw input_error(path + ": unreadable PNG (" + message + ")");
  const int channels = png_channels(color);
  if (channels == 0)
    throw input_error(path + ": palette PNG is not supported (need grey, grey+alpha, RGB or "
                      "RGBA)");
  if (depth != 8 && depth != 16)
    throw input_error(path + ": " + std::to_string(depth) +
                      "-bit PNG is not supported (need 8 or 16 bits)");
  if (width > INT32_MAX || height > INT32_MAX) throw input_error(path + ": image too large");

  ImageStack stack;
  stack.height = static_cast<int32_t>(height);
  stack.width = static_cast<int32_t>(width);
  stack.pages = 1;
  stack.channels = channels;
  stack.sample_type = depth == 8 ? SampleType::kUint8 : SampleType::kUint16;
  grow(&stack.pixels, stack.plane_size() * channels, path);
  const size_t row_bytes = static_cast<size_t>(width) * channels * (depth / 8);
  std::vector<unsigned char> bytes(row_bytes * height);
  std::vector<png_bytep> rows(height);
  for (png_uint_32 r = 0; r < height; ++r) rows[r] = bytes.data() + row_bytes * r;
  const bool pixels_ok = png_guarded(png, [&] {
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
  });
  if (!pixels_ok) throw input_error(path + ": unreadable PNG pixels (" + message + ")");

  // Samples interleaved per pixel, big-endian at 16 bits, into one plane per channel.
  const size_t pixels = stack.plane_size();
  for (size_t i = 0; i < pixels; ++i)
    for (int k = 0; k < channels; ++k) {
      const size_t sample = i * channels + k;
      stack.plane(k)[i] =
          depth == 8 ? static_cast<float>(bytes[sample]) / 255.0f
                     : static_cast<float>(bytes[2 * sample] << 8 | bytes[2 * sample + 1]) /
                           65535.0f;
    }
  return stack;
}

void write_png_bytes(const std::string& path, const unsigned char* data, int32_t height,
                     int32_t width, int color_type, int depth) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw output_error(path + ": " + std::strerror(errno));
  char message[kPngMessageSize] = "";
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, message, on_png_error, on_png_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  const size_t row_bytes = static_cast<size_t>(width) * png_channels(color_type) * (depth / 8);
  const bool ok = info && png_guarded(png, [&] {
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 depth, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t r = 0; r < height; ++r) png_write_row(png, data + row_bytes * r);
    png_write_end(png, nullptr);
  });
  png_destroy_write_struct(&png, &info);
  const bool closed = std::fclose(file) == 0;
  if (!ok) throw output_error(path + ": cannot write PNG (" + (info ? message : "no memory") + ")");
  if (!closed) throw output_error(path + ": " + std::strerror(errno));
}

// The TIFF colour tags for `channels` samples of a PNG or of a fresh image:
// grey or RGB, the rest extra samples (one alpha after grey or RGB).
void default_tiff_colour(int32_t channels, uint16_t* photometric,
                         std::vector<uint16_t>* extra_samples) {
  const int32_t colour = channels >= 3 ? 3 : 1;
  *photometric = colour == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  extra_samples->assign(static_cast<size_t>(channels - colour), EXTRASAMPLE_UNSPECIFIED);
  if (channels == 2 || channels == 4) (*extra_samples)[0] = EXTRASAMPLE_UNASSALPHA;
}

}  // namespace

// ---------------------------------------------------------------- public

ImageStack read_image(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) throw input_error(path + ": " + std::strerror(errno));
  if (S_ISDIR(info.st_mode)) throw input_error(path + ": is a directory");
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) throw input_error(path + ": " + std::strerror(errno));
  unsigned char magic[8] = {};
  const size_t got = std::fread(magic, 1, sizeof magic, file.get());
  if (std::ferror(file.get())) throw input_error(path + ": " + std::strerror(errno));

  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (got == 8 && std::memcmp(magic, kPng, 8) == 0) {
    std::rewind(file.get());
    return read_png(path, file.get());
  }
  const bool little = magic[0] == 'I' && magic[1] == 'I' && magic[3] == 0 &&
                      (magic[2] == 42 || magic[2] == 43);
  const bool big = magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 &&
                   (magic[3] == 42 || magic[3] == 43);
  if (got >= 4 && (little || big)) return read_tiff(path);
  throw input_error(path + ": unsupported format (need a TIFF or PNG file)");
}

void write_float_tiff(const std::string& path, const ImageStack& stack) {
  reset_tiff_error();
  // Classic TIFF offsets are 32-bit; leave room for the directories.
  const bool big = stack.pixels.size() * sizeof(float) > (size_t{3} << 30);
  TiffHandle tif(TIFFOpen(path.c_str(), big ? "w8" : "w"));
  if (!tif) throw output_error(path + ": cannot write TIFF (" + tiff_reason() + ")");
  TIFF* t = tif.get();
  uint16_t photometric = stack.photometric.value_or(0);
  std::vector<uint16_t> extra = stack.extra_samples;
  if (!stack.photometric) default_tiff_colour(stack.channels, &photometric, &extra);
  const bool separate = stack.separate_planes && stack.channels > 1;
  const int32_t groups = separate ? stack.channels : 1, per_group = separate ? 1 : stack.channels;
  // TIFFWriteScanline may change the buffer it is given, so rows go through a copy.
  std::vector<float> row(static_cast<size_t>(stack.width) * per_group);
  for (int32_t n = 0; n < stack.pages; ++n) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(stack.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(stack.height));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(stack.channels));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    if (!extra.empty())
      TIFFSetField(t, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(extra.size()), extra.data());
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    for (int32_t group = 0; group < groups; ++group)
      for (int32_t r = 0; r < stack.height; ++r) {
        for (int32_t k = 0; k < per_group; ++k) {
          const float* from = stack.plane(static_cast<int64_t>(n) * stack.channels + group + k) +
                              static_cast<size_t>(r) * stack.width;
          for (int32_t c = 0; c < stack.width; ++c)
            row[static_cast<size_t>(c) * per_group + k] = from[c];
        }
        if (TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(r),
                              static_cast<uint16_t>(group)) < 0)
          throw output_error(path + ": cannot write TIFF (" + tiff_reason() + ")");
      }
    if (!TIFFWriteDirectory(t))
      throw output_error(path + ": cannot write TIFF (" + tiff_reason() + ")");
  }
}

void write_png(const std::string& path, const ImageStack& stack) {
  static const int kColorTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                    PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  if (stack.channels < 1 || stack.channels > 4)
    throw output_error(path + ": a PNG holds 1 to 4 channels, not " +
                       std::to_string(stack.channels));
  const int bits = stack.sample_type == SampleType::kUint8 ? 8 : 16;
  const size_t pixels = stack.plane_size();
  std::vector<unsigned char> bytes(pixels * stack.channels * (bits / 8));
  for (size_t i = 0; i < pixels; ++i)
    for (int32_t k = 0; k < stack.channels; ++k) {
      const uint16_t level = png_level(stack.plane(k)[i], bits);
      const size_t sample = i * stack.channels + k;
      if (bits == 8) {
        bytes[sample] = static_cast<unsigned char>(level);
      } else {  // PNG is big-endian
        bytes[2 * sample] = static_cast<unsigned char>(level >> 8);
        bytes[2 * sample + 1] = static_cast<unsigned char>(level & 0xff);
      }
    }
  write_png_bytes(path, bytes.data(), stack.height, stack.width, kColorTypes[stack.channels - 1],
                  bits);
}

void write_rgb8_png(const std::string& path, const uint8_t* rgb, int32_t height, int32_t width) {
  write_png_bytes(path, rgb, height, width, PNG_COLOR_TYPE_RGB, 8);
}

uint16_t png_level(float value, int bits) {
  const double top = bits == 8 ? 255.0 : 65535.0;
  if (!(value > 0.0f)) return 0;  // also NaN
  if (value >= 1.0f) return static_cast<uint16_t>(top);
  return static_cast<uint16_t>(std::lround(static_cast<double>(value) * top));
}

OutputFormat output_format(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
    return OutputFormat::kNone;
  std::string extension = path.substr(dot);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".tif" || extension == ".tiff") return OutputFormat::kTiff;
  if (extension == ".png") return OutputFormat::kPng;
  return OutputFormat::kNone;
}

}  // namespace symwarp_cli
