// SPDX-License-Identifier: Apache-2.0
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

// Bytes one sample takes in a file. Row, strip and tile sizes are computed from it, so it must
// agree with the type that scatter_for and gather_for pick for the same enumerator.
size_t sample_bytes(SampleType type) {
  switch (type) {
    case SampleType::kUint8: return 1;
    case SampleType::kUint16:
    case SampleType::kInt16: return 2;
    case SampleType::kFloat32: return 4;
    case SampleType::kFloat64: return 8;
  }
  // Outside the enumerators the answer is that of float32, the same fallback as in scatter_for and
  // gather_for, so size and converter still match.
  return 4;
}

// One allocation of `count` elements; running out of memory names what
// could not be held.
template <typename T>
std::vector<T> buffer_of(size_t count, const std::string& what) {
  try {
    // The elements start at zero, so the buffer can be handed to C libraries without reading
    // indeterminate bytes.
    return std::vector<T>(count);
  } catch (const std::exception&) {  // bad_alloc or length_error
    // `what` is a noun phrase such as "a strip of scan.tif", which goes into the error text.
    throw memory_error(what);
  }
}

// ---------------------------------------------------------------- samples

// A warped value as a sample of type T.
template <typename T>
T stored_sample(float value);
// Floating-point output is neither clamped nor rounded: NaN, negative values and values above 1 go
// to the file as they are.
template <>
float stored_sample<float>(float value) { return value; }
template <>
double stored_sample<double>(float value) { return value; }
// Integer output saturates instead of wrapping: 300 becomes 255, -3 becomes 0, and NaN becomes 0.
template <>
uint8_t stored_sample<uint8_t>(float value) { return static_cast<uint8_t>(integer_level(value, 0, 255)); }
template <>
uint16_t stored_sample<uint16_t>(float value) {
  return static_cast<uint16_t>(integer_level(value, 0, 65535));
}
// The signed range rounds away from zero on both sides: -2.5 is stored as -3, and -40000 as
// -32768.
template <>
int16_t stored_sample<int16_t>(float value) {
  return static_cast<int16_t>(integer_level(value, -32768, 32767));
}

// Samples of one strip or tile, `per_group` to a pixel, into the planes of
// channels first_channel, first_channel + 1, ...: `rows` x `cols` pixels
// placed at (y, x) of planes `width` wide; the chunk's rows are `stride`
// pixels apart.
struct Chunk {
  // In pixels, not bytes. For a tile it stays the full tile width even when `cols` is cut at the
  // right border; for a strip it is the image width.
  size_t stride;
  uint32_t y, x, rows, cols;
  // Contiguous RGB is one group with per_group 3 and first_channel 0; separate RGB is three groups
  // with per_group 1 and first_channel 0, 1 and 2.
  int32_t per_group, first_channel;
};

// Each row goes through a typed copy, so that the conversion loops see
// plain arrays.
template <typename T>
void scatter(const unsigned char* from, const Chunk& chunk, float* planes, size_t plane_size,
             uint32_t width) {
  const size_t row_samples = static_cast<size_t>(chunk.cols) * chunk.per_group;
  std::vector<T> row(row_samples);
  for (uint32_t r = 0; r < chunk.rows; ++r) {
    // The step between rows uses `stride`, the copied length uses `cols`. A 256-wide uint16 RGB
    // tile has rows 1536 bytes apart, but with 100 columns inside the image only 600 bytes of each
    // are copied. Using memcpy also means that `from` needs no alignment for T.
    std::memcpy(row.data(), from + r * chunk.stride * chunk.per_group * sizeof(T),
                row_samples * sizeof(T));
    for (int32_t k = 0; k < chunk.per_group; ++k) {
      // Start of this row in the plane of channel first_channel + k; whole planes of plane_size
      // floats follow each other.
      float* to = planes + (chunk.first_channel + k) * plane_size +
                  static_cast<size_t>(chunk.y + r) * width + chunk.x;
      // Values are converted without scaling, so a uint16 sample of 65535 becomes 65535.0f. This
      // differs from decode_png, which scales to 0..1.
      for (uint32_t c = 0; c < chunk.cols; ++c)
        to[c] = static_cast<float>(row[static_cast<size_t>(c) * chunk.per_group + k]);
    }
  }
}

// The inverse of scatter: picks one row from each plane of the group, interleaves the channels in
// a typed row and copies that to the chunk's bytes. Conversion goes through stored_sample, so
// integer types are rounded and clamped here.
template <typename T>
void gather(const float* planes, const Chunk& chunk, size_t plane_size, uint32_t width,
            unsigned char* to) {
  const size_t row_samples = static_cast<size_t>(chunk.cols) * chunk.per_group;
  std::vector<T> row(row_samples);
  for (uint32_t r = 0; r < chunk.rows; ++r) {
    for (int32_t k = 0; k < chunk.per_group; ++k) {
      // Same addressing as in scatter; the two must change together, or a stack written and read
      // back would have its channels or rows moved.
      const float* from = planes + (chunk.first_channel + k) * plane_size +
                          static_cast<size_t>(chunk.y + r) * width + chunk.x;
      for (uint32_t c = 0; c < chunk.cols; ++c)
        row[static_cast<size_t>(c) * chunk.per_group + k] = stored_sample<T>(from[c]);
    }
    std::memcpy(to + r * chunk.stride * chunk.per_group * sizeof(T), row.data(),
                row_samples * sizeof(T));
  }
}

using ScatterFn = void (*)(const unsigned char*, const Chunk&, float*, size_t, uint32_t);
using GatherFn = void (*)(const float*, const Chunk&, size_t, uint32_t, unsigned char*);

// Picks the conversion once per page, so that the type is fixed inside the pixel loops. The type
// must be the one the chunk's bytes really hold, since sizeof(T) sets the row offsets.
ScatterFn scatter_for(SampleType type) {
  switch (type) {
    case SampleType::kUint8: return scatter<uint8_t>;
    case SampleType::kUint16: return scatter<uint16_t>;
    case SampleType::kInt16: return scatter<int16_t>;
    case SampleType::kFloat32: return scatter<float>;
    case SampleType::kFloat64: return scatter<double>;
  }
  return scatter<float>;
}

// Counterpart of scatter_for for writing; the caller sizes its strip buffer with sample_bytes of
// the same type.
GatherFn gather_for(SampleType type) {
  switch (type) {
    case SampleType::kUint8: return gather<uint8_t>;
    case SampleType::kUint16: return gather<uint16_t>;
    case SampleType::kInt16: return gather<int16_t>;
    case SampleType::kFloat32: return gather<float>;
    case SampleType::kFloat64: return gather<double>;
  }
  return gather<float>;
}

// ---------------------------------------------------------------- TIFF

// libtiff reports through process-wide handlers: keep the last error of
// this thread (the reader and the writer may run on threads of their own)
// for the message we throw, and drop warnings (unknown tags and the like).
thread_local std::string g_tiff_error;

// Called by libtiff on the thread that made the failing call. Text beyond 511 characters is cut,
// and newlines become spaces so that the message stays on one line. A later error replaces an
// earlier one.
void on_tiff_error(const char*, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  g_tiff_error = text;
  std::replace(g_tiff_error.begin(), g_tiff_error.end(), '\n', ' ');
}

void on_tiff_warning(const char*, const char*, va_list) {}

// Call before opening a TIFF: it puts the handlers in place and drops text left by an earlier
// file, which tiff_reason would otherwise report. The static initialiser runs once per process,
// even if two threads arrive together.
void reset_tiff_error() {
  static const bool installed = [] {
    TIFFSetErrorHandler(on_tiff_error);
    TIFFSetWarningHandler(on_tiff_warning);
    return true;
  }();
  (void)installed;
  // The string is thread_local, so this leaves the errors of other threads alone.
  g_tiff_error.clear();
}

// Must run on the thread whose libtiff call failed, because the text is kept per thread. The
// fallback covers failures that libtiff returned without reporting a text.
std::string tiff_reason() { return g_tiff_error.empty() ? "libtiff failed" : g_tiff_error; }

// Lets unique_ptr close the file on every path, including a constructor that throws. unique_ptr
// skips the deleter for null, so a failed open is not closed.
struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// Both tags are needed to decide: 16 bits is uint16 or int16 depending on the format, and 32 bits
// is accepted as float but not as an integer. Other pairs give nullopt, which check_tiff_page
// turns into an error.
std::optional<SampleType> tiff_sample_type(uint16_t bits, uint16_t format) {
  if (format == SAMPLEFORMAT_UINT && bits == 8) return SampleType::kUint8;
  if (format == SAMPLEFORMAT_UINT && bits == 16) return SampleType::kUint16;
  if (format == SAMPLEFORMAT_INT && bits == 16) return SampleType::kInt16;
  if (format == SAMPLEFORMAT_IEEEFP && bits == 32) return SampleType::kFloat32;
  if (format == SAMPLEFORMAT_IEEEFP && bits == 64) return SampleType::kFloat64;
  return std::nullopt;
}

// Text for error messages: 3 samples of 8 unsigned bits give "3-sample uint8", a single one-bit
// sample gives "uint1".
std::string pixel_type_name(uint16_t samples, uint16_t bits, uint16_t format) {
  const char* kind = format == SAMPLEFORMAT_IEEEFP ? "float"
                     : format == SAMPLEFORMAT_INT  ? "int"
                     : format == SAMPLEFORMAT_UINT ? "uint"
                                                   : "untyped";
  std::string name = kind + std::to_string(bits);
  if (samples != 1) name = std::to_string(samples) + "-sample " + name;
  return name;
}

// The tags of the current directory that decide how its pixels are read.
struct TiffPage {
  // These stay 0 if the tag is missing, and check_tiff_page then rejects the page.
  uint32_t width = 0, height = 0;
  uint16_t samples = 1, bits = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
  uint16_t compression = COMPRESSION_NONE, photometric = PHOTOMETRIC_MINISBLACK;
  bool has_photometric = false;

  explicit TiffPage(TIFF* tif) {
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    // The Defaulted getters supply the TIFF default for an absent tag. A file without
    // BitsPerSample thus counts as 1 bit and is refused as an unsupported pixel type.
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    // Remembered apart from the value, because MINISBLACK is also the initial value here: the
    // layout must be able to tell a grey tag from no tag.
    has_photometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) == 1;
  }
  // With one sample per pixel both arrangements hold the same bytes, so such a page is handled as
  // contiguous whatever its tag says.
  bool separate() const { return samples > 1 && planar == PLANARCONFIG_SEPARATE; }
};

// The checks on one page's header that need no other page.
SampleType check_tiff_page(const TiffPage& page, const std::string& where) {
  const std::optional<SampleType> type = tiff_sample_type(page.bits, page.format);
  if (page.samples == 0 || !type)
    throw input_error(where + ": " + pixel_type_name(page.samples, page.bits, page.format) +
                      " pixels are not supported (need uint8, uint16, int16, float32 or "
                      "float64)");
  // StackLayout keeps sizes as int32_t, so larger values must be stopped before the casts in
  // first_page_layout. Excluding zero also keeps the clamp of the strip height in decode_page
  // valid, which needs 1 <= height.
  if (page.width == 0 || page.height == 0 || page.width > INT32_MAX || page.height > INT32_MAX)
    throw input_error(where + ": unsupported size " + std::to_string(page.height) + " x " +
                      std::to_string(page.width));
  // Palette samples are indices into a colour table, so averaging neighbours would not give a
  // colour between them.
  if (page.has_photometric && page.photometric == PHOTOMETRIC_PALETTE)
    throw input_error(where + ": palette TIFF is not supported (need grey or RGB values)");
  if (page.has_photometric && page.photometric == PHOTOMETRIC_YCBCR)
    throw input_error(where + ": YCbCr TIFF is not supported (need grey or RGB values)");
  // Asked while checking headers, so that a codec left out of this libtiff is named before any
  // pixels are decoded.
  if (!TIFFIsCODECConfigured(page.compression))
    throw input_error(where + ": compression " + std::to_string(page.compression) +
                      " is not supported by this libtiff");
  return *type;
}

// Rows first, then columns, then samples: a full HD RGB page reads "1080 x 1920 x 3".
std::string size_text(uint32_t height, uint32_t width, uint32_t samples) {
  return std::to_string(height) + " x " + std::to_string(width) + " x " + std::to_string(samples);
}

}  // namespace

// ---------------------------------------------------------------- reading

class StackReader::Source {
 public:
  // StackReader owns the source through the base type, so the destructor has to be virtual.
  virtual ~Source() = default;
  // Reads the next `count` pages, continuing after the previous call. `planes` must have room for
  // count * layout.page_floats() floats: page after page, and in each page one plane per channel.
  virtual void read_pages(int32_t count, float* planes) = 0;
  // Filled by the constructor of the derived class, so callers can size their buffers before the
  // first read.
  StackLayout layout;
};

namespace {

// Reads a TIFF in two passes over its directories. The constructor visits all of them to count the
// pages and check that they agree, then returns to the first; read_pages decodes pixels in file
// order. A mismatching page is therefore reported before any pixel work, and the current directory
// of tif_ is state shared by both passes.
class TiffSource : public StackReader::Source {
 public:
  explicit TiffSource(const std::string& path) : path_(path) {
    reset_tiff_error();
    // "m": read with read(), not a mapping of the file, whose pages would
    // count as this process's memory however little of it is in use.
    tif_.reset(TIFFOpen(path.c_str(), "rm"));
    if (!tif_) throw input_error(path + ": unreadable TIFF (" + tiff_reason() + ")");
    do {
      const std::string where = path + ": page " + std::to_string(layout.pages + 1);
      const TiffPage page(tif_.get());
      const SampleType type = check_tiff_page(page, where);
      // Page 1 sets the layout and later pages must match its size, samples and type. Strips or
      // tiles, planar arrangement and compression may differ between pages, since decode_page
      // takes them from the page at hand.
      if (layout.pages == 0) {
        first_page_layout(page, type);
      } else if (page.height != static_cast<uint32_t>(layout.height) ||
                 page.width != static_cast<uint32_t>(layout.width) ||
                 page.samples != layout.channels) {
        throw input_error(where + " is " + size_text(page.height, page.width, page.samples) +
                          ", page 1 is " + size_text(layout.height, layout.width, layout.channels) +
                          " (rows x columns x samples)");
      } else if (type != layout.sample_type) {
        throw input_error(where + " holds " + sample_type_name(type) + ", page 1 " +
                          sample_type_name(layout.sample_type));
      }
      // `pages` is an int32_t; incrementing it at its maximum would be undefined.
      if (layout.pages == INT32_MAX) throw input_error(path + ": too many pages");
      ++layout.pages;
      // Cleared right before the loop condition runs, so that any text found after the loop came
      // from TIFFReadDirectory and not from reading this page's tags.
      g_tiff_error.clear();
    } while (TIFFReadDirectory(tif_.get()));
    // TIFFReadDirectory returns 0 both at the last page and on a broken one.
    if (!g_tiff_error.empty())
      throw input_error(path + ": page " + std::to_string(layout.pages + 1) + ": " +
                        g_tiff_error);
    // The loop ends on the last directory, while read_pages expects the first to be current for
    // its first page.
    if (!TIFFSetDirectory(tif_.get(), 0))
      throw input_error(path + ": unreadable TIFF (" + tiff_reason() + ")");
  }

  void read_pages(int32_t count, float* planes) override {
    for (int32_t i = 0; i < count; ++i) {
      const std::string where = path_ + ": page " + std::to_string(next_page_ + 1);
      // The constructor left page 1 current, so only later pages need a step forward. Calls for 3
      // and then 2 pages decode pages 1 to 3 and 4 to 5. Asking for more than layout.pages ends in
      // this error.
      if (next_page_ > 0 && !TIFFReadDirectory(tif_.get()))
        throw input_error(where + ": unreadable (" + tiff_reason() + ")");
      // `i` counts pages within this call, next_page_ within the file: each call fills its buffer
      // from the start.
      if (!decode_page(planes + layout.page_floats() * i))
        throw input_error(where + ": unreadable pixels (" + tiff_reason() + ")");
      ++next_page_;
    }
  }

 private:
  void first_page_layout(const TiffPage& page, SampleType type) {
    layout.height = static_cast<int32_t>(page.height);
    layout.width = static_cast<int32_t>(page.width);
    layout.channels = page.samples;
    layout.sample_type = type;
    layout.separate_planes = page.separate();
    // Left unset when the tag is absent; TiffSink then derives both the colour tags and the extra
    // samples from the channel count.
    if (page.has_photometric) layout.photometric = page.photometric;
    uint16_t extra_count = 0;
    const uint16_t* extra = nullptr;
    // libtiff hands out a pointer to its own array, which belongs to the current directory, so the
    // values are copied.
    if (TIFFGetField(tif_.get(), TIFFTAG_EXTRASAMPLES, &extra_count, &extra) && extra)
      layout.extra_samples.assign(extra, extra + extra_count);
  }

  // The current directory's samples into its planes, a strip or a tile per
  // call, with the samples of a pixel together (contiguous) or each channel
  // apart (separate).
  bool decode_page(float* planes) {
    TIFF* tif = tif_.get();
    const TiffPage page(tif);
    const ScatterFn scatter_chunk = scatter_for(layout.sample_type);
    const size_t bytes = sample_bytes(layout.sample_type);
    // Three contiguous channels make 1 group of 3 samples, three separate ones make 3 groups of 1.
    // The loops below are the same for both.
    const int32_t groups = page.separate() ? layout.channels : 1;
    const int32_t per_group = page.separate() ? 1 : layout.channels;
    const uint32_t height = page.height, width = page.width;
    const size_t plane_size = layout.plane_size();
    if (TIFFIsTiled(tif)) {
      uint32_t tile_w = 0, tile_h = 0;
      TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_w);
      TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_h);
      const size_t tile_bytes = static_cast<size_t>(tile_w) * tile_h * per_group * bytes;
      // A tile side of 0 would keep the loops below from advancing. The size test makes sure that
      // a whole tile as libtiff counts it covers the bytes that scatter will read.
      if (tile_w == 0 || tile_h == 0 || static_cast<size_t>(TIFFTileSize64(tif)) < tile_bytes)
        return false;
      std::vector<unsigned char> tile = buffer_of<unsigned char>(tile_bytes, where_tiles());
      for (int32_t group = 0; group < groups; ++group)
        for (uint32_t y = 0; y < height; y += tile_h)
          for (uint32_t x = 0; x < width; x += tile_w) {
            // The last argument selects the channel's plane in a separate file; for contiguous
            // data libtiff ignores it.
            const uint32_t index = TIFFComputeTile(tif, x, y, 0, static_cast<uint16_t>(group));
            // A failed read returns -1, so the comparison is done in the signed type. A short read
            // also fails the page, because the buffer would still hold part of the previous tile.
            if (TIFFReadEncodedTile(tif, index, tile.data(), static_cast<tmsize_t>(tile_bytes)) <
                static_cast<tmsize_t>(tile_bytes))
              return false;
            // Tiles at the right and bottom border are stored in full size with padding. With
            // width 600 and tiles of 256, the tile at x = 512 contributes 88 columns, while its
            // rows remain 256 pixels apart.
            const Chunk chunk{tile_w, y, x, std::min(tile_h, height - y),
                              std::min(tile_w, width - x), per_group, group * per_group};
            scatter_chunk(tile.data(), chunk, planes, plane_size, width);
          }
      return true;
    }
    uint32_t rows_per_strip = height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    // The default for a missing tag is the largest uint32_t, meaning one strip for the whole
    // image; the clamp turns that into `height`, which bounds the buffer. A stored 0 becomes 1, so
    // that the loop advances.
    rows_per_strip = std::clamp<uint32_t>(rows_per_strip, 1, height);
    const size_t row_bytes = static_cast<size_t>(width) * per_group * bytes;
    std::vector<unsigned char> strip =
        buffer_of<unsigned char>(row_bytes * rows_per_strip, where_strips());
    for (int32_t group = 0; group < groups; ++group)
      for (uint32_t y = 0; y < height; y += rows_per_strip) {
        // The last strip may be shorter: 100 rows in strips of 32 give 32, 32, 32 and 4. Unlike a
        // tile it carries no padding, so `want` follows the actual rows.
        const uint32_t rows = std::min(rows_per_strip, height - y);
        const tmsize_t want = static_cast<tmsize_t>(row_bytes * rows);
        const uint32_t index = TIFFComputeStrip(tif, y, static_cast<uint16_t>(group));
        // Signed comparison again, so that -1 counts as too few bytes.
        if (TIFFReadEncodedStrip(tif, index, strip.data(), want) < want) return false;
        const Chunk chunk{width, y, 0, rows, width, per_group, group * per_group};
        scatter_chunk(strip.data(), chunk, planes, plane_size, width);
      }
    return true;
  }

  std::string where_tiles() const { return "a tile of " + path_; }
  std::string where_strips() const { return "a strip of " + path_; }

  std::string path_;
  TiffHandle tif_;
  // Zero-based index of the page to decode next; advanced only after a page has been decoded in
  // full.
  int32_t next_page_ = 0;
};

// ---------------------------------------------------------------- PNG

// libpng reports errors by longjmp: the handler stores the text in the
// buffer given as error pointer and jumps back into png_guarded.
constexpr size_t kPngMessageSize = 256;

// libpng requires that an error handler does not return. The text is copied first, as the message
// may not outlive the jump, and is passed through "%s" so that percent signs in it are not taken
// as formats.
void on_png_error(png_structp png, png_const_charp message) {
  std::snprintf(static_cast<char*>(png_get_error_ptr(png)), kPngMessageSize, "%s", message);
  png_longjmp(png, 1);
}

// Given to libpng so that warnings are dropped instead of printed to stderr by its default
// handler.
void on_png_warning(png_structp, png_const_charp) {}

// Runs libpng calls and returns false when libpng reported an error. The
// step must only call libpng: the jump skips its frame without unwinding.
template <typename Step>
bool png_guarded(png_structp png, Step&& step) {
  // setjmp returns 0 when called directly, and the step runs; after an error it returns a second
  // time with 1. The jump target is valid only while this function is active, so libpng calls that
  // can fail belong inside a step.
  if (setjmp(png_jmpbuf(png))) return false;
  step();
  return true;
}

// Samples per pixel, used for row sizes in reading and writing. Palette gives 0, which decode_png
// rejects.
int png_channels(int color_type) {
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 0;  // palette
  }
}

using FileHandle = std::unique_ptr<FILE, int (*)(FILE*)>;

FileHandle open_for_reading(const std::string& path) {
  // The deleter is not run for a null pointer, so a failed fopen does not reach fclose.
  FileHandle file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) throw input_error(path + ": " + std::strerror(errno));
  return file;
}

// Reads a PNG's header into `layout` and, when `planes` is given, its
// pixels as one plane per channel.
void decode_png(const std::string& path, StackLayout* layout, float* planes) {
  const FileHandle file = open_for_reading(path);
  char message[kPngMessageSize] = "";
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, message, on_png_error, on_png_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // Frees the libpng structs on every exit, including the throws below. It holds references
  // because libpng sets the pointers to null, and it is declared after `file` and `message`, so
  // the structs go before the things they point to.
  struct Release {
    png_structp& png;
    png_infop& info;
    ~Release() { png_destroy_read_struct(&png, &info, nullptr); }
  } release{png, info};
  // Null if either of the two structs could not be created.
  if (!info) throw memory_error("the PNG reader for " + path);

  png_uint_32 width = 0, height = 0;
  int depth = 0, color = 0;
  // The lambda makes only libpng calls and writes to variables of the enclosing function, so a
  // jump out of it skips no destructors.
  const bool header_ok = png_guarded(png, [&] {
    png_init_io(png, file.get());
    png_read_info(png, info);
    png_get_IHDR(png, info, &width, &height, &depth, &color, nullptr, nullptr, nullptr);
  });
  if (!header_ok) throw input_error(path + ": unreadable PNG (" + message + ")");
  const int channels = png_channels(color);
  if (channels == 0)
    throw input_error(path + ": palette PNG is not supported (need grey, grey+alpha, RGB or "
                      "RGBA)");
  // Depths of 1, 2 and 4 pack several samples into a byte, which the byte offsets below cannot
  // address.
  if (depth != 8 && depth != 16)
    throw input_error(path + ": " + std::to_string(depth) +
                      "-bit PNG is not supported (need 8 or 16 bits)");
  if (width > INT32_MAX || height > INT32_MAX) throw input_error(path + ": image too large");
  layout->height = static_cast<int32_t>(height);
  layout->width = static_cast<int32_t>(width);
  layout->pages = 1;
  layout->channels = channels;
  layout->sample_type = depth == 8 ? SampleType::kUint8 : SampleType::kUint16;
  layout->from_png = true;
  // Without `planes` this is a header check: PngSource uses it at construction to learn the
  // layout.
  if (!planes) return;

  // Bytes of one packed row: 640 RGB pixels at 16 bits take 640 * 3 * 2 = 3840.
  const size_t row_bytes = static_cast<size_t>(width) * channels * (depth / 8);
  std::vector<unsigned char> bytes =
      buffer_of<unsigned char>(row_bytes * height, "the pixels of " + path);
  std::vector<png_bytep> rows(height);
  // libpng takes one pointer per row. They point into `bytes`, which must keep its size until the
  // image is read. The vectors are built outside the guarded step, since a jump would skip their
  // destructors.
  for (png_uint_32 r = 0; r < height; ++r) rows[r] = bytes.data() + row_bytes * r;
  const bool pixels_ok = png_guarded(png, [&] {
    // Has to come before png_read_update_info; with it png_read_image runs all passes of an
    // interlaced file and delivers complete rows.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    png_read_image(png, rows.data());
    // Reads on to the end chunk, so that a file cut off after its pixel data is also reported.
    png_read_end(png, nullptr);
  });
  if (!pixels_ok) throw input_error(path + ": unreadable PNG pixels (" + message + ")");

  // Samples interleaved per pixel, big-endian at 16 bits, into one plane per channel.
  const size_t pixels = layout->plane_size();
  for (size_t i = 0; i < pixels; ++i)
    for (int k = 0; k < channels; ++k) {
      // For RGB, channel 1 of pixel 2 is sample 7, at byte 7 for 8 bits and at bytes 14 and 15 for
      // 16 bits.
      const size_t sample = i * channels + k;
      // PNG levels become fractions of the top level: 255 at 8 bits and 65535 at 16 bits both give
      // 1.0. from_png in the layout records this, and PngSink relies on it to scale back.
      planes[k * pixels + i] =
          depth == 8 ? static_cast<float>(bytes[sample]) / 255.0f
                     : static_cast<float>(bytes[2 * sample] << 8 | bytes[2 * sample + 1]) /
                           65535.0f;
    }
}

// A source with a single page. The constructor decodes just the header; read_pages opens the file
// again and decodes the pixels, so no file or libpng state is kept in between.
class PngSource : public StackReader::Source {
 public:
  explicit PngSource(const std::string& path) : path_(path) { decode_png(path, &layout, nullptr); }

  void read_pages(int32_t count, float* planes) override {
    if (count != 1 || done_) throw input_error(path_ + ": a PNG holds one page");
    // Receives the header of the second decode, so that the layout already handed out by reference
    // is not rewritten.
    StackLayout again;
    decode_png(path_, &again, planes);
    done_ = true;
  }

 private:
  std::string path_;
  bool done_ = false;
};

// Writes packed rows of interleaved samples, big-endian at 16 bits, as one PNG. `path` is the file
// opened and `name` the one shown in errors. Both PngSink and write_rgb8_png end here.
void write_png_bytes(const std::string& path, const std::string& name, const unsigned char* data,
                     int32_t height, int32_t width, int color_type, int depth) {
  // Closed by hand below: nothing between here and fclose throws. Failures are kept in `ok` and
  // `closed` and thrown once everything is released.
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw output_error(name + ": " + std::strerror(errno));
  char message[kPngMessageSize] = "";
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, message, on_png_error, on_png_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  const size_t row_bytes = static_cast<size_t>(width) * png_channels(color_type) * (depth / 8);
  // A null info struct skips the guarded step, and the message further down then says "no memory".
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
  // fclose writes out what is still buffered, so a full disk may show only here. It is called even
  // if encoding failed, to release the file.
  const bool closed = std::fclose(file) == 0;
  if (!ok) throw output_error(name + ": cannot write PNG (" + (info ? message : "no memory") + ")");
  if (!closed) throw output_error(name + ": " + std::strerror(errno));
}

// The TIFF colour tags for `channels` samples of a PNG or of a fresh image:
// grey or RGB, the rest extra samples (one alpha after grey or RGB).
void default_tiff_colour(int32_t channels, uint16_t* photometric,
                         std::vector<uint16_t>* extra_samples) {
  // Examples: 2 channels are grey and alpha, 4 are RGB and alpha, 5 are RGB and two unspecified
  // samples. `channels` must be at least 1, or the count of extra samples would be negative.
  const int32_t colour = channels >= 3 ? 3 : 1;
  *photometric = colour == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  extra_samples->assign(static_cast<size_t>(channels - colour), EXTRASAMPLE_UNSPECIFIED);
  if (channels == 2 || channels == 4) (*extra_samples)[0] = EXTRASAMPLE_UNASSALPHA;
}

}  // namespace

StackReader::StackReader(const std::string& path) {
  struct stat info;
  // The format is chosen from the first bytes, not from the extension. stat runs first because on
  // some systems fopen succeeds on a directory and only the read fails.
  if (stat(path.c_str(), &info) != 0) throw input_error(path + ": " + std::strerror(errno));
  if (S_ISDIR(info.st_mode)) throw input_error(path + ": is a directory");
  // Zeroed, so that a file shorter than 8 bytes is compared against defined values.
  unsigned char magic[8] = {};
  {
    const FileHandle file = open_for_reading(path);
    const size_t got = std::fread(magic, 1, sizeof magic, file.get());
    if (std::ferror(file.get())) throw input_error(path + ": " + std::strerror(errno));
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (got == 8 && std::memcmp(magic, kPng, 8) == 0) {
      source_ = std::make_unique<PngSource>(path);
      return;
    }
    // "II" files store the version number low byte first, "MM" files high byte first; 42 marks a
    // classic TIFF and 43 a BigTIFF.
    const bool little = magic[0] == 'I' && magic[1] == 'I' && magic[3] == 0 &&
                        (magic[2] == 42 || magic[2] == 43);
    const bool big = magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 &&
                     (magic[3] == 42 || magic[3] == 43);
    if (got < 4 || !(little || big))
      throw input_error(path + ": unsupported format (need a TIFF or PNG file)");
  }
  // The block above has closed the probing handle by now; libtiff opens the path itself.
  source_ = std::make_unique<TiffSource>(path);
}

// Defined here, where Source is a complete type, as destroying the owned source requires.
StackReader::~StackReader() = default;

// Refers to the source's own layout, so the reference is good only while the reader lives.
const StackLayout& StackReader::layout() const { return source_->layout; }

void StackReader::read_pages(int32_t count, float* planes) { source_->read_pages(count, planes); }

// ---------------------------------------------------------------- writing

class StackWriter::Sink {
 public:
  virtual ~Sink() = default;
  // Appends `count` pages in the plane order that Source::read_pages delivers.
  virtual void write_pages(const float* planes, int32_t count) = 0;
  // Call once after the last page. Errors found while completing the file are thrown here; a sink
  // destroyed without it cannot report them.
  virtual void finish() = 0;
};

namespace {

// Strips of about this many bytes: few enough calls that the system calls
// do not dominate, small enough to be cheap to convert into.
constexpr size_t kStripBytes = size_t{1} << 20;

// Writes a TIFF strip by strip. The constructor settles the colour tags, the planar arrangement
// and the strip height once, and write_pages adds one directory per page with these values, so the
// pages come out alike and only one strip is held in converted form.
class TiffSink : public StackWriter::Sink {
 public:
  TiffSink(const std::string& path, const std::string& name, const StackLayout& layout,
           SampleType type)
      : name_(name), layout_(layout), type_(type) {
    reset_tiff_error();
    // Classic TIFF offsets are 32-bit; leave room for the directories.
    const double bytes = static_cast<double>(layout.planes()) *
                         static_cast<double>(layout.plane_size()) * sample_bytes(type);
    // A limit of 3 GiB: 2 GiB of samples are written as classic TIFF, 3.5 GiB as BigTIFF ("w8").
    // The size is computed in double, so the product cannot wrap around.
    const bool big = bytes > static_cast<double>(size_t{3} << 30);
    tif_.reset(TIFFOpen(path.c_str(), big ? "w8" : "w"));
    if (!tif_) fail();
    photometric_ = layout.photometric.value_or(0);
    extra_ = layout.extra_samples;
    // The two tags go together: without a photometric tag in the input, the extra samples are
    // replaced as well, so that their number fits the default colour.
    if (!layout.photometric) default_tiff_colour(layout.channels, &photometric_, &extra_);
    separate_ = layout.separate_planes && layout.channels > 1;
    const size_t row_bytes = static_cast<size_t>(layout.width) *
                             (separate_ ? 1 : layout.channels) * sample_bytes(type);
    // 1000 contiguous float32 RGB pixels take 12000 bytes, so 87 rows fit into 1 MiB. A row above
    // 1 MiB gives 0, raised to 1, and small images get a single strip. Width, height and channels
    // must be at least 1 for the division and the clamp.
    rows_per_strip_ = static_cast<uint32_t>(
        std::clamp<size_t>(kStripBytes / row_bytes, 1, static_cast<size_t>(layout.height)));
    strip_ = buffer_of<unsigned char>(row_bytes * rows_per_strip_, "a strip of " + name);
  }

  void write_pages(const float* planes, int32_t count) override {
    TIFF* t = tif_.get();
    const size_t bytes = sample_bytes(type_);
    const uint32_t width = static_cast<uint32_t>(layout_.width);
    const uint32_t height = static_cast<uint32_t>(layout_.height);
    const int32_t groups = separate_ ? layout_.channels : 1;
    const int32_t per_group = separate_ ? 1 : layout_.channels;
    const GatherFn gather_chunk = gather_for(type_);
    for (int32_t n = 0; n < count; ++n, planes += layout_.page_floats()) {
      // The tags are set again for each page because TIFFWriteDirectory starts a new, empty
      // directory.
      TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
      TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
      TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(layout_.channels));
      TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(8 * bytes));
      TIFFSetField(t, TIFFTAG_SAMPLEFORMAT,
                   type_ == SampleType::kFloat32 || type_ == SampleType::kFloat64
                       ? SAMPLEFORMAT_IEEEFP
                   : type_ == SampleType::kInt16 ? SAMPLEFORMAT_INT
                                                 : SAMPLEFORMAT_UINT);
      TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric_);
      // Must follow SAMPLESPERPIXEL, since libtiff checks the number of extra samples against it.
      if (!extra_.empty())
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(extra_.size()), extra_.data());
      TIFFSetField(t, TIFFTAG_PLANARCONFIG, separate_ ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
      // The output is uncompressed whatever the input used, which the size estimate in the
      // constructor relies on.
      TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows_per_strip_);
      const size_t row_bytes = static_cast<size_t>(width) * per_group * bytes;
      for (int32_t group = 0; group < groups; ++group)
        for (uint32_t y = 0; y < height; y += rows_per_strip_) {
          const uint32_t rows = std::min(rows_per_strip_, height - y);
          const Chunk chunk{width, y, 0, rows, width, per_group, group * per_group};
          gather_chunk(planes, chunk, layout_.plane_size(), width, strip_.data());
          // In a separate file the strips of all channels are numbered in a row: with 250 rows in
          // strips of 100 each channel has 3, so channel 1 begins at index 3.
          const uint32_t index = TIFFComputeStrip(t, y, static_cast<uint16_t>(group));
          if (TIFFWriteEncodedStrip(t, index, strip_.data(),
                                    static_cast<tmsize_t>(row_bytes * rows)) < 0)
            fail();
        }
      // Ends this page; the next TIFFSetField belongs to a new one.
      if (!TIFFWriteDirectory(t)) fail();
    }
  }

  void finish() override {
    // Checked here because TIFFClose returns nothing, so a failure on closing could not be told
    // from success. No page can be written after the reset.
    if (!TIFFFlush(tif_.get())) fail();
    tif_.reset();
  }

 private:
  [[noreturn]] void fail() const {
    throw output_error(name_ + ": cannot write TIFF (" + tiff_reason() + ")");
  }

  std::string name_;
  StackLayout layout_;
  // Type of the samples in the file, which may differ from layout_.sample_type, the type of the
  // input.
  SampleType type_;
  TiffHandle tif_;
  uint16_t photometric_ = 0;
  std::vector<uint16_t> extra_;
  bool separate_ = false;
  uint32_t rows_per_strip_ = 1;
  std::vector<unsigned char> strip_;
};

// A sink for exactly one page: the constructor creates the file empty, write_pages converts the
// planes and writes it in full, and finish insists that this has happened.
class PngSink : public StackWriter::Sink {
 public:
  PngSink(const std::string& path, const std::string& name, const StackLayout& layout)
      : path_(path), name_(name), layout_(layout) {
    // This range also keeps the index channels - 1 within kColorTypes.
    if (layout.channels < 1 || layout.channels > 4)
      throw output_error(name + ": a PNG holds 1 to 4 channels, not " +
                         std::to_string(layout.channels));
    // Created now, so that a place that cannot be written fails before the work.
    FILE* file = std::fopen(path.c_str(), "wb");
    // Opening for writing empties an existing file at once; write_png_bytes opens it again later.
    if (!file || std::fclose(file) != 0) throw output_error(name + ": " + std::strerror(errno));
  }

  void write_pages(const float* planes, int32_t count) override {
    // Ordered by channel count: entry channels - 1 has that many samples per pixel.
    static const int kColorTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                      PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
    if (count != 1 || written_) throw output_error(name_ + ": a PNG holds one page");
    // Only uint8 input gives an 8-bit PNG; uint16, int16 and both float types are written with 16
    // bits.
    const int bits = layout_.sample_type == SampleType::kUint8 ? 8 : 16;
    // Integer TIFF samples are levels already; other values are fractions of the top level.
    const bool levels = is_integer(layout_.sample_type) && !layout_.from_png;
    const int32_t top = bits == 8 ? 255 : 65535;
    const size_t pixels = layout_.plane_size();
    const int32_t channels = layout_.channels;
    std::vector<unsigned char> bytes =
        buffer_of<unsigned char>(pixels * channels * (bits / 8), "the PNG pixels of " + name_);
    for (size_t i = 0; i < pixels; ++i)
      for (int32_t k = 0; k < channels; ++k) {
        const float value = planes[k * pixels + i];
        // A TIFF level of 200 stays 200, and a negative int16 becomes 0. A PNG level of 200 was
        // read as 200 / 255 and is scaled back to 200 by png_level.
        const int32_t level = levels ? integer_level(value, 0, top) : png_level(value, bits);
        const size_t sample = i * channels + k;
        if (bits == 8) {
          bytes[sample] = static_cast<unsigned char>(level);
        } else {  // PNG is big-endian
          // The level 0x1234 is stored as 0x12, 0x34.
          bytes[2 * sample] = static_cast<unsigned char>(level >> 8);
          bytes[2 * sample + 1] = static_cast<unsigned char>(level & 0xff);
        }
      }
    write_png_bytes(path_, name_, bytes.data(), layout_.height, layout_.width,
                    kColorTypes[channels - 1], bits);
    written_ = true;
  }

  void finish() override {
    // The constructor left an empty file, which is not a valid PNG, so finishing without a page
    // counts as an error.
    if (!written_) throw output_error(name_ + ": nothing was written");
  }

 private:
  std::string path_, name_;
  StackLayout layout_;
  bool written_ = false;
};

}  // namespace

StackWriter::StackWriter(const std::string& path, const std::string& name, OutputFormat format,
                         const StackLayout& layout, SampleType tiff_type) {
  // Any format other than kPng, kNone included, gets the TIFF sink, so callers need to sort out
  // kNone first. tiff_type has no effect on a PNG, whose depth follows layout.sample_type.
  if (format == OutputFormat::kPng)
    sink_ = std::make_unique<PngSink>(path, name, layout);
  else
    sink_ = std::make_unique<TiffSink>(path, name, layout, tiff_type);
}

StackWriter::~StackWriter() = default;

// May be called repeatedly for a TIFF; a PNG takes a single call with one page.
void StackWriter::write_pages(const float* planes, int32_t count) {
  sink_->write_pages(planes, count);
}

void StackWriter::finish() { sink_->finish(); }

// ---------------------------------------------------------------- whole files

ImageStack read_image(const std::string& path) {
  StackReader reader(path);
  ImageStack stack;
  // Copies just the layout part of the stack. It has to come first, as page_floats() and pages on
  // the next line read it.
  static_cast<StackLayout&>(stack) = reader.layout();
  stack.pixels = buffer_of<float>(stack.page_floats() * stack.pages, "the pixels of " + path);
  reader.read_pages(stack.pages, stack.pixels.data());
  return stack;
}

void write_float_tiff(const std::string& path, const ImageStack& stack) {
  // The stack itself serves as the layout, and its colour tags are kept, but the samples are
  // float32 whatever type it was read from.
  StackWriter writer(path, path, OutputFormat::kTiff, stack, SampleType::kFloat32);
  writer.write_pages(stack.pixels.data(), stack.pages);
  writer.finish();
}

void write_png(const std::string& path, const ImageStack& stack) {
  StackWriter writer(path, path, OutputFormat::kPng, stack, SampleType::kFloat32);
  // Writes the first page only, even if the stack holds more, because PngSink refuses any other
  // count.
  writer.write_pages(stack.pixels.data(), 1);
  writer.finish();
}

// `rgb` holds height * width * 3 bytes, row by row without padding; they are written unchanged.
void write_rgb8_png(const std::string& path, const uint8_t* rgb, int32_t height, int32_t width) {
  write_png_bytes(path, path, rgb, height, width, PNG_COLOR_TYPE_RGB, 8);
}

// ---------------------------------------------------------------- values

const char* sample_type_name(SampleType type) {
  switch (type) {
    case SampleType::kUint8: return "uint8";
    case SampleType::kUint16: return "uint16";
    case SampleType::kInt16: return "int16";
    case SampleType::kFloat32: return "float32";
    case SampleType::kFloat64: return "float64";
  }
  return "?";
}

// Decides in PngSink whether values are levels or fractions, so a new integer type has to be added
// here too.
bool is_integer(SampleType type) {
  return type == SampleType::kUint8 || type == SampleType::kUint16 || type == SampleType::kInt16;
}

int32_t integer_level(double value, int32_t lo, int32_t hi) {
  // Tested first, because converting NaN to an integer is undefined. The result is 0 regardless of
  // `lo`; the ranges used in this file all include 0.
  if (std::isnan(value)) return 0;
  // Clamping before the cast keeps infinities and huge values within what int32_t can hold.
  const double clamped = std::min<double>(std::max<double>(value, lo), hi);
  // Within these ranges clamped +- 0.5 is exact in double, so truncation
  // rounds half away from zero.
  return static_cast<int32_t>(clamped + (clamped < 0 ? -0.5 : 0.5));
}

uint16_t png_level(float value, int bits) {
  const int32_t top = bits == 8 ? 255 : 65535;
  // The product is taken in double, then rounded and clamped: at 8 bits 0.5 gives 127.5 and thus
  // 128, and 1.2 gives 306 and thus 255.
  return static_cast<uint16_t>(integer_level(static_cast<double>(value) * top, 0, top));
}

OutputFormat output_format(const std::string& path) {
  const size_t dot = path.rfind('.');
  // A dot followed by a slash belongs to a directory: "run.1/scan" has no extension.
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
    return OutputFormat::kNone;
  std::string extension = path.substr(dot);
  // Makes "scan.TIFF" match. The cast to unsigned char is needed because tolower is undefined for
  // negative values other than EOF.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".tif" || extension == ".tiff") return OutputFormat::kTiff;
  if (extension == ".png") return OutputFormat::kPng;
  return OutputFormat::kNone;
}

}  // namespace symwarp_cli
