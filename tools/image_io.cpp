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

// Reads the current directory's pixels, stored in strips or in tiles.
bool read_tiff_page(TIFF* tif, float* out, uint32_t height, uint32_t width) {
  if (!TIFFIsTiled(tif)) {
    for (uint32_t r = 0; r < height; ++r)
      if (TIFFReadScanline(tif, out + static_cast<size_t>(r) * width, r, 0) < 0) return false;
    return true;
  }
  uint32_t tile_w = 0, tile_h = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_w);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_h);
  if (tile_w == 0 || tile_h == 0) return false;
  std::vector<float> tile(static_cast<size_t>(TIFFTileSize(tif)) / sizeof(float) + 1);
  if (tile.size() < static_cast<size_t>(tile_w) * tile_h) return false;
  for (uint32_t y = 0; y < height; y += tile_h)
    for (uint32_t x = 0; x < width; x += tile_w) {
      if (TIFFReadTile(tif, tile.data(), x, y, 0, 0) < 0) return false;
      const uint32_t rows = std::min(tile_h, height - y), cols = std::min(tile_w, width - x);
      for (uint32_t r = 0; r < rows; ++r)
        std::memcpy(out + static_cast<size_t>(y + r) * width + x,
                    tile.data() + static_cast<size_t>(r) * tile_w, sizeof(float) * cols);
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
    uint16_t samples = 1, bits = 1, format = SAMPLEFORMAT_UINT;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
    if (samples != 1 || bits != 32 || format != SAMPLEFORMAT_IEEEFP)
      throw input_error(where + ": " + pixel_type_name(samples, bits, format) +
                        " pixels are not supported (need single-channel float32)");
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX)
      throw input_error(where + ": unsupported size " + std::to_string(height) + " x " +
                        std::to_string(width));
    if (stack.pages == 0) {
      stack.height = static_cast<int32_t>(height);
      stack.width = static_cast<int32_t>(width);
      try {  // one allocation for the whole stack when it fits; grow() decides otherwise
        stack.pixels.reserve(stack.page_size() * TIFFNumberOfDirectories(tif.get()));
      } catch (const std::exception&) {
      }
    } else if (static_cast<int32_t>(height) != stack.height ||
               static_cast<int32_t>(width) != stack.width) {
      throw input_error(where + " is " + std::to_string(height) + " x " + std::to_string(width) +
                        ", page 1 is " + std::to_string(stack.height) + " x " +
                        std::to_string(stack.width));
    }
    if (stack.pages == INT32_MAX) throw input_error(path + ": too many pages");
    grow(&stack.pixels, stack.page_size(), where + " (" + std::to_string(height) + " x " +
                                               std::to_string(width) + ")");
    if (!read_tiff_page(tif.get(), stack.page(stack.pages), height, width))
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

const char* png_color_name(int color_type) {
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: return "gray+alpha";
    case PNG_COLOR_TYPE_PALETTE: return "palette";
    case PNG_COLOR_TYPE_RGB: return "RGB";
    case PNG_COLOR_TYPE_RGB_ALPHA: return "RGBA";
    default: return "unknown colour type";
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
  if (color != PNG_COLOR_TYPE_GRAY)
    throw input_error(path + ": " + png_color_name(color) +
                      " PNG is not supported (need single-channel grayscale)");
  if (depth != 8 && depth != 16)
    throw input_error(path + ": " + std::to_string(depth) +
                      "-bit PNG is not supported (need 8 or 16 bits)");
  if (width > INT32_MAX || height > INT32_MAX) throw input_error(path + ": image too large");

  ImageStack stack;
  stack.height = static_cast<int32_t>(height);
  stack.width = static_cast<int32_t>(width);
  stack.pages = 1;
  grow(&stack.pixels, stack.page_size(), path);
  const size_t row_bytes = static_cast<size_t>(width) * (depth / 8);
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

  for (size_t i = 0; i < stack.pixels.size(); ++i)
    stack.pixels[i] = depth == 8 ? static_cast<float>(bytes[i]) / 255.0f
                                 : static_cast<float>(bytes[2 * i] << 8 | bytes[2 * i + 1]) /
                                       65535.0f;
  return stack;
}

void write_png(const std::string& path, const unsigned char* data, int32_t height, int32_t width,
               int color_type, int depth) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw output_error(path + ": " + std::strerror(errno));
  char message[kPngMessageSize] = "";
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, message, on_png_error, on_png_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  const int channels = color_type == PNG_COLOR_TYPE_RGB ? 3 : 1;
  const size_t row_bytes = static_cast<size_t>(width) * channels * (depth / 8);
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
  // TIFFWriteScanline may change the buffer it is given, so rows go through a copy.
  std::vector<float> row(static_cast<size_t>(stack.width));
  for (int32_t n = 0; n < stack.pages; ++n) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(stack.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(stack.height));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    const float* page = stack.page(n);
    for (int32_t r = 0; r < stack.height; ++r) {
      std::copy(page + row.size() * r, page + row.size() * (r + 1), row.begin());
      if (TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(r), 0) < 0)
        throw output_error(path + ": cannot write TIFF (" + tiff_reason() + ")");
    }
    if (!TIFFWriteDirectory(t))
      throw output_error(path + ": cannot write TIFF (" + tiff_reason() + ")");
  }
}

void write_gray16_png(const std::string& path, const float* pixels, int32_t height,
                      int32_t width) {
  const size_t count = static_cast<size_t>(height) * static_cast<size_t>(width);
  std::vector<unsigned char> bytes(2 * count);
  for (size_t i = 0; i < count; ++i) {
    const uint16_t level = png16_level(pixels[i]);
    bytes[2 * i] = static_cast<unsigned char>(level >> 8);  // PNG is big-endian
    bytes[2 * i + 1] = static_cast<unsigned char>(level & 0xff);
  }
  write_png(path, bytes.data(), height, width, PNG_COLOR_TYPE_GRAY, 16);
}

void write_rgb8_png(const std::string& path, const uint8_t* rgb, int32_t height, int32_t width) {
  write_png(path, rgb, height, width, PNG_COLOR_TYPE_RGB, 8);
}

uint16_t png16_level(float value) {
  if (!(value > 0.0f)) return 0;  // also NaN
  if (value >= 1.0f) return 65535;
  return static_cast<uint16_t>(std::lround(static_cast<double>(value) * 65535.0));
}

bool has_png_name(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".png";
}

}  // namespace symwarp_cli
