// Runs the symwarp tool on small files and checks what it writes: outputs
// bit for bit against direct library calls, and for bad input a nonzero exit,
// one line on stderr and nothing left behind.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "image_io.h"
#include "symwarp.h"

namespace fs = std::filesystem;
using symwarp_cli::ImageStack;

namespace {

constexpr int32_t kH = 20, kW = 24, kGridH = 3, kGridW = 4;
const std::vector<float> kKnotsY = {0, 7, 19};
const std::vector<float> kKnotsX = {0, 5, 14, 23};

// A fresh directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "symwarp-cli-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

struct RunResult {
  int exit_code = -1;
  std::string out, err;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the tool in `dir` with stdout and stderr captured outside it.
RunResult run_tool(const fs::path& dir, const std::vector<std::string>& args) {
  static TempDir capture;
  const std::string out_path = capture / "stdout", err_path = capture / "stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv = {const_cast<char*>(SYMWARP_TOOL)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (chdir(dir.c_str()) != 0 || !freopen(out_path.c_str(), "w", stdout) ||
        !freopen(err_path.c_str(), "w", stderr))
      _exit(127);
    execv(SYMWARP_TOOL, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult result;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = slurp(out_path);
  result.err = slurp(err_path);
  return result;
}

// Deterministic values in [lo, hi).
std::vector<float> values(size_t n, uint32_t seed, float lo, float hi) {
  std::vector<float> v(n);
  for (float& x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = lo + (hi - lo) * static_cast<float>(seed >> 8) / 16777216.0f;
  }
  return v;
}

ImageStack stack_of(int32_t pages, int32_t h, int32_t w, uint32_t seed, float lo, float hi) {
  ImageStack s;
  s.height = h;
  s.width = w;
  s.pages = pages;
  s.pixels = values(static_cast<size_t>(pages) * h * w, seed, lo, hi);
  return s;
}

void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string knot_text(const std::vector<float>& knots) {
  std::string text;
  for (float k : knots) text += std::to_string(k) + "\n";
  return text;
}

// A TIFF of one page with any sample layout, for the unsupported kinds.
void write_raw_tiff(const std::string& path, uint16_t samples, uint16_t bits, uint16_t format) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kW);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kH);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, format);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  std::vector<unsigned char> row(static_cast<size_t>(kW) * samples * bits / 8, 7);
  for (uint32_t r = 0; r < kH; ++r) TIFFWriteScanline(tif, row.data(), r, 0);
  TIFFClose(tif);
}

// An 8-bit PNG of 1 to 4 interleaved channels (grey, grey+alpha, RGB, RGBA)
// through libpng's simplified API.
void write_png8(const std::string& path, const std::vector<uint8_t>& bytes, int channels) {
  static const png_uint_32 kFormats[] = {PNG_FORMAT_GRAY, PNG_FORMAT_GA, PNG_FORMAT_RGB,
                                         PNG_FORMAT_RGBA};
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kW;
  image.height = kH;
  image.format = kFormats[channels - 1];
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, bytes.data(), 0, nullptr));
}

// Channels and bits per sample that a PNG file declares.
std::pair<int, int> png_layout(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {0, 0};
  const std::pair<int, int> layout = {static_cast<int>(PNG_IMAGE_SAMPLE_CHANNELS(image.format)),
                                      image.format & PNG_FORMAT_FLAG_LINEAR ? 16 : 8};
  png_image_free(&image);
  return layout;
}

// A float32 TIFF of the stack's pages with its channels as samples, written
// here with libtiff alone: interleaved, or one plane per sample (separate).
void write_sample_tiff(const std::string& path, const ImageStack& s, bool separate) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  const std::vector<uint16_t> extra(s.channels - 1, EXTRASAMPLE_UNSPECIFIED);
  for (int32_t n = 0; n < s.pages; ++n) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.channels);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(extra.size()), extra.data());
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    const int32_t groups = separate ? s.channels : 1, per_group = separate ? 1 : s.channels;
    std::vector<float> row(static_cast<size_t>(s.width) * per_group);
    for (int32_t g = 0; g < groups; ++g)
      for (int32_t r = 0; r < s.height; ++r) {
        for (int32_t c = 0; c < s.width; ++c)
          for (int32_t k = 0; k < per_group; ++k)
            row[c * per_group + k] = s.plane(n * s.channels + g + k)[r * s.width + c];
        ASSERT_GE(TIFFWriteScanline(tif, row.data(), r, g), 0);
      }
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
}

// The usual valid inputs: a 20 x 24 pair, a 3 x 4 field and its knot files.
void write_good_inputs(const TempDir& dir) {
  symwarp_cli::write_float_tiff(dir / "frame0.tif", stack_of(1, kH, kW, 1, 0, 1));
  symwarp_cli::write_float_tiff(dir / "frame1.tif", stack_of(1, kH, kW, 2, 0, 1));
  symwarp_cli::write_float_tiff(dir / "field.tif", stack_of(2, kGridH, kGridW, 3, -3, 3));
  write_text(dir / "ky.txt", knot_text(kKnotsY));
  write_text(dir / "kx.txt", knot_text(kKnotsX));
}

// The arguments of a warp on the usual inputs, with any part changed.
struct Job {
  std::vector<std::string> frames = {"frame0.tif", "frame1.tif"};
  std::string field = "field.tif";
  std::vector<std::string> knots = {"--knots-y", "ky.txt", "--knots-x", "kx.txt"};
  std::vector<std::string> outputs = {"-o", "out0.tif", "out1.tif"};

  std::vector<std::string> args() const {
    std::vector<std::string> a = {"warp"};
    a.insert(a.end(), frames.begin(), frames.end());
    a.insert(a.end(), {"--field", field});
    a.insert(a.end(), knots.begin(), knots.end());
    a.insert(a.end(), outputs.begin(), outputs.end());
    return a;
  }
};

std::vector<std::string> job_with(const std::function<void(Job&)>& change) {
  Job job;
  change(job);
  return job.args();
}

struct Warped {
  std::vector<float> out0, out1;
};

// What the library itself makes of the inputs, one call per channel plane
// with its pair's field (field planes alternate row and column components).
Warped direct_warp(const ImageStack& f0, const ImageStack& f1, const ImageStack& field,
                   const std::vector<float>& ky, const std::vector<float>& kx, bool lanczos) {
  Warped w{std::vector<float>(f0.pixels.size()), std::vector<float>(f1.pixels.size())};
  const bool shared = field.planes() == 2;
  for (int64_t p = 0; p < f0.planes(); ++p) {
    const int64_t pair = shared ? 0 : p / f0.channels;
    const int32_t status = fused_symmetric_warp(
        f0.plane(p), f1.plane(p), w.out0.data() + f0.plane_size() * p,
        w.out1.data() + f1.plane_size() * p, field.plane(2 * pair), field.plane(2 * pair + 1),
        f0.height, f0.width, field.height, field.width, ky.data(), kx.data(), lanczos ? 1 : 0);
    EXPECT_EQ(status, SYMWARP_OK);
  }
  return w;
}

void expect_same_bits(const std::vector<float>& expected, const ImageStack& got) {
  ASSERT_EQ(got.pixels.size(), expected.size());
  EXPECT_EQ(std::memcmp(got.pixels.data(), expected.data(), 4 * expected.size()), 0);
}

// Every regular file's contents by name, directories marked with a slash.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir))
    files[entry.path().filename().string()] =
        entry.is_directory() ? "/" : slurp(entry.path());
  return files;
}

// ------------------------------------------------------------------ good runs

TEST(WarpCommand, TiffPairMatchesTheLibraryBitForBit) {
  struct Case {
    const char* name;
    bool lanczos;
    std::vector<std::string> knot_args;
    std::vector<float> ky, kx;
  };
  const Case cases[] = {
      {"cubic, knot files", false, {"--knots-y", "ky.txt", "--knots-x", "kx.txt"}, kKnotsY, kKnotsX},
      {"lanczos, knot files", true, {"--knots-y", "ky.txt", "--knots-x", "kx.txt"}, kKnotsY, kKnotsX},
      {"cubic, spacing", false, {"--spacing", "10"}, {0, 10, 20}, {0, 10, 20, 30}},
      {"lanczos, spacing", true, {"--spacing=9.5"}, {0, 9.5f, 19}, {0, 9.5f, 19, 28.5f}},
      // Beyond the outer knots the displacement is held: knots need not reach the edges.
      {"cubic, knots inside and outside the frame", false,
       {"--knots-y", "ky.txt", "--knots-x", "kx.txt"}, {3, 7, 12}, {-6, 5, 14, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_good_inputs(dir);
    write_text(dir / "ky.txt", knot_text(c.ky));
    write_text(dir / "kx.txt", knot_text(c.kx));
    std::vector<std::string> args = {"warp", "frame0.tif", "frame1.tif", "--field", "field.tif"};
    args.insert(args.end(), c.knot_args.begin(), c.knot_args.end());
    if (c.lanczos) args.push_back("--lanczos");
    args.insert(args.end(), {"-o", "out0.tif", "out1.tif"});
    const RunResult run = run_tool(dir.path(), args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");

    const Warped expected = direct_warp(symwarp_cli::read_image(dir / "frame0.tif"),
                                        symwarp_cli::read_image(dir / "frame1.tif"),
                                        symwarp_cli::read_image(dir / "field.tif"), c.ky, c.kx,
                                        c.lanczos);
    expect_same_bits(expected.out0, symwarp_cli::read_image(dir / "out0.tif"));
    expect_same_bits(expected.out1, symwarp_cli::read_image(dir / "out1.tif"));
  }
}

TEST(WarpCommand, StackIsWarpedLikeOneBatchCall) {
  for (int32_t field_pages : {6, 2}) {  // a field pair per item, then one shared pair
    SCOPED_TRACE(field_pages);
    TempDir dir;
    const ImageStack f0 = stack_of(3, kH, kW, 11, 0, 1), f1 = stack_of(3, kH, kW, 12, 0, 1);
    const ImageStack field = stack_of(field_pages, kGridH, kGridW, 13, -4, 4);
    symwarp_cli::write_float_tiff(dir / "s0.tif", f0);
    symwarp_cli::write_float_tiff(dir / "s1.tif", f1);
    symwarp_cli::write_float_tiff(dir / "field.tif", field);
    write_text(dir / "ky.txt", knot_text(kKnotsY));
    write_text(dir / "kx.txt", knot_text(kKnotsX));
    const RunResult run = run_tool(dir.path(), {"warp", "s0.tif", "s1.tif", "--field", "field.tif",
                                                "--knots-y", "ky.txt", "--knots-x", "kx.txt",
                                                "--lanczos", "-o", "w0.tif", "w1.tif"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Warped expected = direct_warp(f0, f1, field, kKnotsY, kKnotsX, true);
    const ImageStack w0 = symwarp_cli::read_image(dir / "w0.tif");
    EXPECT_EQ(w0.pages, 3);
    expect_same_bits(expected.out0, w0);
    expect_same_bits(expected.out1, symwarp_cli::read_image(dir / "w1.tif"));
  }
}

// Values of `channels` interleaved 8-bit samples, and the same as 16-bit levels.
std::vector<uint8_t> levels8(int channels, uint32_t seed) {
  std::vector<uint8_t> levels(static_cast<size_t>(kH) * kW * channels);
  for (uint8_t& level : levels) {
    seed = seed * 1664525u + 1013904223u;
    level = static_cast<uint8_t>(seed >> 24);
  }
  return levels;
}

ImageStack png16_frame(int channels, uint32_t seed) {
  ImageStack frame = stack_of(channels, kH, kW, seed, 0, 1);
  frame.pages = 1;
  frame.channels = channels;
  frame.sample_type = symwarp_cli::SampleType::kUint16;
  frame.from_png = true;
  return frame;
}

// PNG frames of every kind, to PNG in their own layout and bit depth or to
// float TIFF: each channel, alpha included, warped alone.
TEST(WarpCommand, PngFramesAreWarpedChannelByChannel) {
  struct Case {
    const char* name;
    int channels, bits;
    const char* extension;
    bool lanczos;
  };
  const Case cases[] = {
      {"grey 8-bit", 1, 8, ".png", false},  {"grey 16-bit", 1, 16, ".PNG", true},
      {"grey+alpha 8-bit", 2, 8, ".png", true}, {"RGB 8-bit", 3, 8, ".png", false},
      {"RGB 8-bit, Lanczos", 3, 8, ".png", true}, {"RGB 16-bit", 3, 16, ".png", false},
      {"RGBA 8-bit", 4, 8, ".png", true},   {"RGBA 8-bit to TIFF", 4, 8, ".tiff", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_good_inputs(dir);
    for (const char* name : {"frame0.png", "frame1.png"}) {
      const uint32_t seed = name[5] == '0' ? 41 : 42;
      if (c.bits == 8)
        write_png8(dir / name, levels8(c.channels, seed), c.channels);
      else
        symwarp_cli::write_png(dir / name, png16_frame(c.channels, seed));
    }
    const std::string out0 = std::string("out0") + c.extension;
    const std::string out1 = std::string("out1") + c.extension;
    std::vector<std::string> args = job_with([&](Job& j) {
      j.frames = {"frame0.png", "frame1.png"};
      j.outputs = {"-o", out0, out1};
    });
    if (c.lanczos) args.push_back("--lanczos");
    const RunResult run = run_tool(dir.path(), args);
    ASSERT_EQ(run.exit_code, 0) << run.err;

    const ImageStack in0 = symwarp_cli::read_image(dir / "frame0.png");
    ASSERT_EQ(in0.channels, c.channels);
    const Warped expected =
        direct_warp(in0, symwarp_cli::read_image(dir / "frame1.png"),
                    symwarp_cli::read_image(dir / "field.tif"), kKnotsY, kKnotsX, c.lanczos);
    for (const auto& [name, values] : {std::pair{out0, &expected.out0}, {out1, &expected.out1}}) {
      const ImageStack got = symwarp_cli::read_image(dir / name);
      EXPECT_EQ(got.channels, c.channels);
      if (std::string(c.extension) == ".tiff") {
        expect_same_bits(*values, got);
        continue;
      }
      EXPECT_EQ(png_layout(dir / name), std::make_pair(c.channels, c.bits));
      const float top = c.bits == 8 ? 255.0f : 65535.0f;
      ASSERT_EQ(got.pixels.size(), values->size());
      for (size_t i = 0; i < values->size(); ++i)
        ASSERT_EQ(std::lround(got.pixels[i] * top), symwarp_cli::png_level((*values)[i], c.bits))
            << name << " " << i;
    }
  }
}

TEST(WarpCommand, WithoutMotionPngLevelsComeBackUnchanged) {
  TempDir dir;
  write_good_inputs(dir);
  const std::vector<uint8_t> levels = levels8(3, 7);
  write_png8(dir / "frame0.png", levels, 3);
  write_png8(dir / "frame1.png", levels, 3);
  symwarp_cli::write_float_tiff(dir / "still.tif", stack_of(2, kGridH, kGridW, 0, 0, 0));
  const RunResult run = run_tool(dir.path(), job_with([](Job& j) {
    j.frames = {"frame0.png", "frame1.png"};
    j.field = "still.tif";
    j.outputs = {"-o", "out0.png", "out1.png"};
  }));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(slurp(dir / "out0.png"), slurp(dir / "out1.png"));
  png_image out{};
  out.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&out, (dir / "out0.png").c_str()));
  EXPECT_EQ(out.format, static_cast<png_uint_32>(PNG_FORMAT_RGB));
  std::vector<uint8_t> got(PNG_IMAGE_SIZE(out));
  ASSERT_TRUE(png_image_finish_read(&out, nullptr, got.data(), 0, nullptr));
  EXPECT_EQ(got, levels);
}

// Float TIFFs of several samples per pixel, single pairs and stacks, with the
// field as pages or as two-sample pages: outputs keep the frames' layout.
TEST(WarpCommand, MultiSampleTiffsKeepTheirLayout) {
  struct Case {
    const char* name;
    int32_t pages, channels;
    bool separate;
    int32_t field_planes, field_samples;
    bool field_separate;
  };
  const Case cases[] = {
      {"3 samples, field of 2 pages", 1, 3, false, 2, 1, false},
      {"2 planes, field of one 2-sample page", 1, 2, true, 2, 2, false},
      {"1 sample, field of one planar 2-sample page", 1, 1, false, 2, 2, true},
      {"stack of 3-sample pages, a field each", 3, 3, false, 6, 1, false},
      {"stack of 4 planes, fields as 2-sample pages", 2, 4, true, 4, 2, false},
      {"stack of 2 samples, one field for all", 2, 2, false, 2, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_good_inputs(dir);
    ImageStack frames[2];
    for (int i = 0; i < 2; ++i) {
      frames[i] = stack_of(c.pages * c.channels, kH, kW, 50 + i, 0, 1);
      frames[i].pages = c.pages;
      frames[i].channels = c.channels;
      write_sample_tiff(dir / ("frame" + std::to_string(i) + ".tif"), frames[i], c.separate);
    }
    ImageStack field = stack_of(c.field_planes, kGridH, kGridW, 52, -4, 4);
    field.pages = c.field_planes / c.field_samples;
    field.channels = c.field_samples;
    write_sample_tiff(dir / "field.tif", field, c.field_separate);
    const RunResult run = run_tool(dir.path(), job_with([](Job&) {}));
    ASSERT_EQ(run.exit_code, 0) << run.err;

    const Warped expected = direct_warp(frames[0], frames[1], field, kKnotsY, kKnotsX, false);
    for (const auto& [name, values] :
         {std::pair{"out0.tif", &expected.out0}, {"out1.tif", &expected.out1}}) {
      const ImageStack got = symwarp_cli::read_image(dir / name);
      EXPECT_EQ(got.pages, c.pages);
      EXPECT_EQ(got.channels, c.channels);
      EXPECT_EQ(got.separate_planes, c.separate);
      expect_same_bits(*values, got);
    }
  }
}

TEST(WarpCommand, NoCheckHandsBadValuesToTheLibrary) {
  TempDir dir;
  write_good_inputs(dir);
  ImageStack field = stack_of(2, kGridH, kGridW, 3, -3, 3);
  field.plane(0)[5] = NAN;
  symwarp_cli::write_float_tiff(dir / "field.tif", field);
  write_text(dir / "ky.txt", "0\n12\n9\n");
  const std::vector<std::string> args = job_with([](Job& j) { j.knots.push_back("--no-check"); });
  const RunResult run = run_tool(dir.path(), args);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const Warped expected =
      direct_warp(symwarp_cli::read_image(dir / "frame0.tif"),
                  symwarp_cli::read_image(dir / "frame1.tif"), field, {0, 12, 9}, kKnotsX, false);
  expect_same_bits(expected.out0, symwarp_cli::read_image(dir / "out0.tif"));
  expect_same_bits(expected.out1, symwarp_cli::read_image(dir / "out1.tif"));
}

// Float TIFFs as other programs write them: big-endian, compressed with a
// floating-point predictor, tiled with partial edge tiles, several samples
// per pixel interleaved or in planes of their own.
TEST(ImageIo, ReadsFloatTiffLayoutsOfOtherWriters) {
  struct Layout {
    const char* name;
    const char* mode;
    uint16_t compression, predictor;
    uint32_t tile;  // 0: strips
    int32_t samples;
    bool separate;
  };
  const Layout layouts[] = {
      {"big-endian strips", "wb", COMPRESSION_NONE, 1, 0, 1, false},
      {"deflate, float predictor", "w", COMPRESSION_ADOBE_DEFLATE, 3, 0, 1, false},
      {"16 x 16 tiles", "w", COMPRESSION_NONE, 1, 16, 1, false},
      {"3 samples, deflate, float predictor", "w", COMPRESSION_ADOBE_DEFLATE, 3, 0, 3, false},
      {"3 samples in 16 x 16 tiles", "w", COMPRESSION_NONE, 1, 16, 3, false},
      {"4 planes, big-endian strips", "wb", COMPRESSION_NONE, 1, 0, 4, true},
      {"2 planes in deflated 16 x 16 tiles", "w", COMPRESSION_ADOBE_DEFLATE, 1, 16, 2, true},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    ImageStack expected = stack_of(2 * l.samples, kH, kW, 31, -2, 2);
    expected.pages = 2;
    expected.channels = l.samples;
    // Sample k of pixel (r, c) on page p; a strip or tile holds `per_group` samples a pixel.
    auto value = [&](int32_t p, int32_t k, uint32_t r, uint32_t c) {
      return expected.plane(p * l.samples + k)[r * kW + c];
    };
    const int32_t groups = l.separate ? l.samples : 1, per_group = l.separate ? 1 : l.samples;
    TempDir dir;
    TIFF* tif = TIFFOpen((dir / "in.tif").c_str(), l.mode);
    ASSERT_NE(tif, nullptr);
    for (int32_t p = 0; p < expected.pages; ++p) {
      TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kW);
      TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kH);
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.samples);
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
      TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                   l.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
      TIFFSetField(tif, TIFFTAG_PLANARCONFIG,
                   l.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
      TIFFSetField(tif, TIFFTAG_COMPRESSION, l.compression);
      if (l.predictor != 1) TIFFSetField(tif, TIFFTAG_PREDICTOR, l.predictor);
      if (l.tile == 0) {
        std::vector<float> row(kW * per_group);
        for (int32_t g = 0; g < groups; ++g)
          for (int32_t r = 0; r < kH; ++r) {
            for (int32_t c = 0; c < kW; ++c)
              for (int32_t k = 0; k < per_group; ++k)
                row[c * per_group + k] = value(p, g + k, r, c);
            ASSERT_GE(TIFFWriteScanline(tif, row.data(), r, g), 0);
          }
      } else {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, l.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, l.tile);
        std::vector<float> tile(l.tile * l.tile * per_group);
        for (int32_t g = 0; g < groups; ++g)
          for (uint32_t y = 0; y < kH; y += l.tile)
            for (uint32_t x = 0; x < kW; x += l.tile) {
              for (uint32_t r = 0; r < l.tile; ++r)
                for (uint32_t c = 0; c < l.tile; ++c)
                  for (int32_t k = 0; k < per_group; ++k)
                    tile[(r * l.tile + c) * per_group + k] =
                        y + r < kH && x + c < kW ? value(p, g + k, y + r, x + c) : 0.0f;
              ASSERT_GE(TIFFWriteTile(tif, tile.data(), x, y, 0, g), 0);
            }
      }
      TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    const ImageStack got = symwarp_cli::read_image(dir / "in.tif");
    EXPECT_EQ(got.pages, 2);
    EXPECT_EQ(got.channels, l.samples);
    EXPECT_EQ(got.separate_planes, l.separate && l.samples > 1);
    expect_same_bits(expected.pixels, got);
  }
}

// The photometric tag goes out as it came in, min-is-white (0) included; only a
// stack without one (from a PNG) gets grey or RGB from its channel count.
TEST(ImageIo, FloatTiffKeepsItsPhotometricTag) {
  TempDir dir;
  const struct {
    std::optional<uint16_t> in;
    uint16_t out;
  } cases[] = {{PHOTOMETRIC_MINISWHITE, PHOTOMETRIC_MINISWHITE},
               {PHOTOMETRIC_MINISBLACK, PHOTOMETRIC_MINISBLACK},
               {std::nullopt, PHOTOMETRIC_MINISBLACK}};
  for (const auto& c : cases) {
    ImageStack stack = stack_of(1, kH, kW, 61, 0, 1);
    stack.photometric = c.in;
    symwarp_cli::write_float_tiff(dir / "a.tif", stack);
    const ImageStack got = symwarp_cli::read_image(dir / "a.tif");
    ASSERT_TRUE(got.photometric.has_value());
    EXPECT_EQ(*got.photometric, c.out);
    expect_same_bits(stack.pixels, got);
  }
}

// ------------------------------------------------------------------ bad runs

TEST(WarpCommand, BadInputFailsWithOneLineAndLeavesNoFile) {
  using Prepare = std::function<void(const TempDir&)>;
  const Prepare nothing = [](const TempDir&) {};
  struct Case {
    const char* name;
    Prepare prepare;
    std::vector<std::string> args;
    int exit_code;
    const char* words = "";  // what the message must say
  };
  auto tiff = [](const char* name, int32_t pages, int32_t h, int32_t w) {
    return [=](const TempDir& d) {
      symwarp_cli::write_float_tiff(d / name, stack_of(pages, h, w, 5, 0, 1));
    };
  };
  auto text = [](const char* name, const char* contents) {
    return [=](const TempDir& d) { write_text(d / name, contents); };
  };
  // The usual field with one value changed, as `samples` samples per pixel.
  auto bad_field = [](const char* name, int32_t plane, int32_t knot, float value,
                      int32_t samples) {
    return [=](const TempDir& d) {
      ImageStack field = stack_of(2, kGridH, kGridW, 3, -3, 3);
      field.plane(plane)[knot] = value;
      field.pages = 2 / samples;
      field.channels = samples;
      write_sample_tiff(d / name, field, false);
    };
  };
  const Case cases[] = {
      {"missing frame", nothing, job_with([](Job& j) { j.frames[0] = "missing.tif"; }), 2},
      {"directory as frame", [](const TempDir& d) { fs::create_directory(d / "adir"); },
       job_with([](Job& j) { j.frames[0] = "adir"; }), 2},
      {"truncated TIFF",
       [](const TempDir& d) { write_text(d / "cut.tif", slurp(d / "frame0.tif").substr(0, 300)); },
       job_with([](Job& j) { j.frames[1] = "cut.tif"; }), 2},
      {"not an image", text("notes.tif", "hello\n"),
       job_with([](Job& j) { j.frames[0] = "notes.tif"; }), 2},
      {"uint32 TIFF",
       [](const TempDir& d) { write_raw_tiff(d / "u32.tif", 1, 32, SAMPLEFORMAT_UINT); },
       job_with([](Job& j) { j.frames[1] = "u32.tif"; }), 2,
       "u32.tif: page 1: uint32 pixels are not supported (need uint8, uint16, int16, float32 or "
       "float64)"},
      {"frames differ in channels",
       [](const TempDir& d) { write_raw_tiff(d / "two.tif", 2, 32, SAMPLEFORMAT_IEEEFP); },
       job_with([](Job& j) { j.frames[1] = "two.tif"; }), 2,
       "frames differ in channels: frame0.tif has 1 channel, two.tif has 2 channels"},
      {"frames differ in size", tiff("small.tif", 1, kH, kW - 1),
       job_with([](Job& j) { j.frames[1] = "small.tif"; }), 2},
      {"stacks differ in length", tiff("pair.tif", 2, kH, kW),
       job_with([](Job& j) { j.frames[1] = "pair.tif"; }), 2},
      {"field of three pages", tiff("f3.tif", 3, kGridH, kGridW),
       job_with([](Job& j) { j.field = "f3.tif"; }), 2, "f3.tif: 3 pages, need 2"},
      {"field of three samples",
       [](const TempDir& d) { write_raw_tiff(d / "f3s.tif", 3, 32, SAMPLEFORMAT_IEEEFP); },
       job_with([](Job& j) { j.field = "f3s.tif"; }), 2, "f3s.tif: 3 samples per pixel"},
      {"NaN in the field", bad_field("fnan.tif", 1, 2 * kGridW + 3, NAN, 1),
       job_with([](Job& j) { j.field = "fnan.tif"; }), 2,
       "fnan.tif: page 2 (column component), knot (2, 3) = nan: displacements must be finite"},
      {"infinity in a two-sample field", bad_field("finf.tif", 0, kGridW, INFINITY, 2),
       job_with([](Job& j) { j.field = "finf.tif"; }), 2,
       "finf.tif: page 1, sample 1 (row component), knot (1, 0) = inf"},
      {"knot count differs from the field", text("k2.txt", "0\n19\n"),
       job_with([](Job& j) { j.knots[1] = "k2.txt"; }), 2},
      {"knot file with a word", text("kw.txt", "0\nten\n19\n"),
       job_with([](Job& j) { j.knots[1] = "kw.txt"; }), 2, "kw.txt:2: not a number: \"ten\""},
      {"knots going back", text("kb.txt", "0\n12\n\n9\n23\n"),
       job_with([](Job& j) { j.knots[3] = "kb.txt"; }), 2,
       "kb.txt:4: knot 9 does not increase on 12 (kb.txt:2): knots must increase strictly"},
      {"repeated knot", text("kr.txt", "0\n7\n7\n"),
       job_with([](Job& j) { j.knots[1] = "kr.txt"; }), 2, "kr.txt:3: knot 7 does not increase"},
      {"NaN knot", text("kn.txt", "0\nnan\n19\n"),
       job_with([](Job& j) { j.knots[1] = "kn.txt"; }), 2,
       "kn.txt:2: knot nan: knots must be finite (--no-check skips this check)"},
      {"knot beyond float", text("ki.txt", "0\n5\n1e39\n23\n"),
       job_with([](Job& j) { j.knots[3] = "ki.txt"; }), 2, "ki.txt:3: knot inf"},
      {"missing knot file", nothing, job_with([](Job& j) { j.knots[3] = "nokx.txt"; }), 2},
      {"spacing short of the frame", nothing,
       job_with([](Job& j) { j.knots = {"--spacing", "5"}; }), 2},
      {"spacing not a number", nothing,
       job_with([](Job& j) { j.knots = {"--spacing", "wide"}; }), 1},
      {"spacing zero", nothing, job_with([](Job& j) { j.knots = {"--spacing=0"}; }), 1},
      {"spacing and knot files", nothing,
       job_with([](Job& j) { j.knots.insert(j.knots.end(), {"--spacing", "10"}); }), 1},
      // The output format is known from the names, before any input is read.
      {"output format unknown", nothing,
       job_with([](Job& j) {
         j.frames[0] = "missing.tif";
         j.outputs[2] = "out1.jpg";
       }),
       1, "out1.jpg: unknown output format; name it .tif, .tiff or .png"},
      {"output without extension", nothing, job_with([](Job& j) { j.outputs[1] = "out0"; }), 1},
      {"output is an input", nothing, job_with([](Job& j) { j.outputs[1] = "frame1.tif"; }), 1},
      {"output is an input by another path",
       [](const TempDir& d) { fs::create_directory(d / "sub"); },
       job_with([](Job& j) { j.outputs[2] = "./sub/../field.tif"; }), 1},
      {"output is a knot file", nothing, job_with([](Job& j) { j.outputs[2] = "kx.txt"; }), 1,
       "unknown output format"},
      {"output is a directory",
       [](const TempDir& d) { fs::create_directory(d / "adir.tif"); },
       job_with([](Job& j) { j.outputs[1] = "adir.tif"; }), 1},
      {"both outputs one file", nothing, job_with([](Job& j) { j.outputs[2] = "out0.tif"; }), 1},
      {"stack to PNG",
       [&](const TempDir& d) {
         tiff("st0.tif", 2, kH, kW)(d);
         tiff("st1.tif", 2, kH, kW)(d);
       },
       job_with([](Job& j) {
         j.frames = {"st0.tif", "st1.tif"};
         j.outputs[1] = "a.png";
       }),
       1},
      {"five channels to PNG",
       [](const TempDir& d) {
         write_raw_tiff(d / "c5a.tif", 5, 32, SAMPLEFORMAT_IEEEFP);
         write_raw_tiff(d / "c5b.tif", 5, 32, SAMPLEFORMAT_IEEEFP);
       },
       job_with([](Job& j) {
         j.frames = {"c5a.tif", "c5b.tif"};
         j.outputs[2] = "b.png";
       }),
       1, "b.png: a PNG holds 1 to 4 channels, c5b.tif has 5"},
      {"output directory missing", nothing,
       job_with([](Job& j) { j.outputs[2] = "nodir/out1.tif"; }), 3},
      {"unknown option", nothing, job_with([](Job& j) { j.knots.push_back("--fast"); }), 1},
      {"no outputs", nothing, job_with([](Job& j) { j.outputs.clear(); }), 1},
      {"one frame", nothing, job_with([](Job& j) { j.frames.pop_back(); }), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_good_inputs(dir);
    c.prepare(dir);
    const auto before = snapshot(dir.path());
    const RunResult run = run_tool(dir.path(), c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.rfind("symwarp: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
    EXPECT_EQ(run.err.back(), '\n');
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

TEST(WarpCommand, HelpListsTheExitCodes) {
  TempDir dir;
  const RunResult run = run_tool(dir.path(), {"--help"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find("Exit codes"), std::string::npos);
  EXPECT_EQ(run_tool(dir.path(), {}).exit_code, 1);
  EXPECT_EQ(run_tool(dir.path(), {"shrink"}).exit_code, 1);
}

// ------------------------------------------------------------------ demo

double number_after(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  return at == std::string::npos ? -1.0 : std::atof(text.c_str() + at + label.size());
}

TEST(DemoCommand, WritesThePictureAndAlignsTheFrames) {
  TempDir dir;
  const RunResult run = run_tool(dir.path(), {"demo", "--out", "pics/demo"});
  ASSERT_EQ(run.exit_code, 0) << run.err;

  png_image picture{};
  picture.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&picture, (dir / "pics/demo/demo.png").c_str()));
  EXPECT_GT(picture.width, 512u);
  png_image_free(&picture);

  // The midpoint warp must bring the two frames far closer together.
  const double before = number_after(run.out, "before warping");
  EXPECT_GT(before, 0.05);
  EXPECT_LT(number_after(run.out, "after, cubic"), before / 10) << run.out;
  EXPECT_LT(number_after(run.out, "after, Lanczos-3"), before / 10) << run.out;

  // The inputs it leaves are a valid job for `symwarp warp`.
  const std::string d = "pics/demo/";
  const RunResult warp = run_tool(dir.path(), {"warp", d + "frame0.tif", d + "frame1.tif",
                                               "--field", d + "field.tif", "--knots-y",
                                               d + "knots_y.txt", "--knots-x", d + "knots_x.txt",
                                               "-o", "w0.tif", "w1.tif"});
  EXPECT_EQ(warp.exit_code, 0) << warp.err;
}

}  // namespace
