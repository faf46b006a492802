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

// An 8-bit PNG through libpng's simplified API: grayscale or RGB.
void write_png8(const std::string& path, const std::vector<uint8_t>& bytes, bool rgb) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kW;
  image.height = kH;
  image.format = rgb ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, bytes.data(), 0, nullptr));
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

// What the library itself makes of the inputs; fields as row pages then column pages.
Warped direct_warp(const ImageStack& f0, const ImageStack& f1, const ImageStack& field,
                   const std::vector<float>& ky, const std::vector<float>& kx, bool lanczos) {
  std::vector<float> dy, dx;
  for (int32_t p = 0; p < field.pages; ++p)
    (p % 2 ? dx : dy).insert((p % 2 ? dx : dy).end(), field.page(p),
                             field.page(p) + field.page_size());
  Warped w{std::vector<float>(f0.pixels.size()), std::vector<float>(f1.pixels.size())};
  const int32_t status = fused_symmetric_warp_batch(
      f0.pixels.data(), f1.pixels.data(), w.out0.data(), w.out1.data(), dy.data(), dx.data(),
      f0.pages, f0.height, f0.width, field.height, field.width, ky.data(), kx.data(),
      lanczos ? 1 : 0, field.pages == 2 ? 1 : 0);
  EXPECT_EQ(status, SYMWARP_OK);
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_good_inputs(dir);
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

TEST(WarpCommand, PngInputsAndOutputs) {
  TempDir dir;
  std::vector<uint8_t> levels8(kH * kW);
  for (size_t i = 0; i < levels8.size(); ++i) levels8[i] = static_cast<uint8_t>(i * 37 % 256);
  write_png8(dir / "frame0.png", levels8, false);
  const ImageStack frame1 = stack_of(1, kH, kW, 21, 0, 1);
  symwarp_cli::write_gray16_png(dir / "frame1.png", frame1.pixels.data(), kH, kW);
  symwarp_cli::write_float_tiff(dir / "field.tif", stack_of(2, kGridH, kGridW, 22, -3, 3));
  symwarp_cli::write_float_tiff(dir / "still.tif", stack_of(2, kGridH, kGridW, 0, 0, 0));
  write_text(dir / "ky.txt", knot_text(kKnotsY));
  write_text(dir / "kx.txt", knot_text(kKnotsX));
  auto warp_to_png = [&](const std::string& field) {
    return run_tool(dir.path(), {"warp", "frame0.png", "frame1.png", "--field", field,
                                 "--knots-y", "ky.txt", "--knots-x", "kx.txt", "-o", "out0.png",
                                 "out1.PNG"});
  };

  // Without motion an 8-bit level k comes back as the 16-bit level k * 257.
  RunResult run = warp_to_png("still.tif");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const ImageStack still = symwarp_cli::read_image(dir / "out0.png");
  ASSERT_EQ(still.pixels.size(), levels8.size());
  for (size_t i = 0; i < levels8.size(); ++i)
    ASSERT_EQ(std::lround(still.pixels[i] * 65535.0f), levels8[i] * 257) << i;

  // With motion: the library's result on the values read, quantised to 16 bits.
  run = warp_to_png("field.tif");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const ImageStack in0 = symwarp_cli::read_image(dir / "frame0.png");
  const ImageStack in1 = symwarp_cli::read_image(dir / "frame1.png");
  EXPECT_FLOAT_EQ(in0.pixels[1], 37 / 255.0f);
  const Warped expected = direct_warp(in0, in1, symwarp_cli::read_image(dir / "field.tif"),
                                      kKnotsY, kKnotsX, false);
  const ImageStack out0 = symwarp_cli::read_image(dir / "out0.png");
  const ImageStack out1 = symwarp_cli::read_image(dir / "out1.PNG");
  for (size_t i = 0; i < expected.out0.size(); ++i) {
    ASSERT_EQ(std::lround(out0.pixels[i] * 65535.0f), symwarp_cli::png16_level(expected.out0[i]));
    ASSERT_EQ(std::lround(out1.pixels[i] * 65535.0f), symwarp_cli::png16_level(expected.out1[i]));
  }
}

// Float TIFFs as other programs write them: big-endian, compressed with a
// floating-point predictor, tiled with partial edge tiles.
TEST(ImageIo, ReadsFloatTiffLayoutsOfOtherWriters) {
  struct Layout {
    const char* name;
    const char* mode;
    uint16_t compression, predictor;
    uint32_t tile;  // 0: strips
  };
  const Layout layouts[] = {
      {"big-endian strips", "wb", COMPRESSION_NONE, 1, 0},
      {"deflate, float predictor", "w", COMPRESSION_ADOBE_DEFLATE, 3, 0},
      {"16 x 16 tiles", "w", COMPRESSION_NONE, 1, 16},
  };
  const ImageStack expected = stack_of(2, kH, kW, 31, -2, 2);
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    TempDir dir;
    TIFF* tif = TIFFOpen((dir / "in.tif").c_str(), l.mode);
    ASSERT_NE(tif, nullptr);
    for (int32_t p = 0; p < expected.pages; ++p) {
      TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kW);
      TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kH);
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
      TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
      TIFFSetField(tif, TIFFTAG_COMPRESSION, l.compression);
      if (l.predictor != 1) TIFFSetField(tif, TIFFTAG_PREDICTOR, l.predictor);
      std::vector<float> buffer(expected.page(p), expected.page(p) + expected.page_size());
      if (l.tile == 0) {
        for (int32_t r = 0; r < kH; ++r)
          ASSERT_GE(TIFFWriteScanline(tif, buffer.data() + r * kW, r, 0), 0);
      } else {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, l.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, l.tile);
        std::vector<float> tile(l.tile * l.tile);
        for (uint32_t y = 0; y < kH; y += l.tile)
          for (uint32_t x = 0; x < kW; x += l.tile) {
            for (uint32_t r = 0; r < l.tile; ++r)
              for (uint32_t c = 0; c < l.tile; ++c)
                tile[r * l.tile + c] =
                    y + r < kH && x + c < kW ? buffer[(y + r) * kW + x + c] : 0.0f;
            ASSERT_GE(TIFFWriteTile(tif, tile.data(), x, y, 0, 0), 0);
          }
      }
      TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    const ImageStack got = symwarp_cli::read_image(dir / "in.tif");
    EXPECT_EQ(got.pages, 2);
    expect_same_bits(expected.pixels, got);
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
  };
  auto tiff = [](const char* name, int32_t pages, int32_t h, int32_t w) {
    return [=](const TempDir& d) {
      symwarp_cli::write_float_tiff(d / name, stack_of(pages, h, w, 5, 0, 1));
    };
  };
  auto text = [](const char* name, const char* contents) {
    return [=](const TempDir& d) { write_text(d / name, contents); };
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
      {"RGB PNG",
       [](const TempDir& d) { write_png8(d / "rgb.png", std::vector<uint8_t>(3 * kH * kW), true); },
       job_with([](Job& j) { j.frames[0] = "rgb.png"; }), 2},
      {"uint8 TIFF", [](const TempDir& d) { write_raw_tiff(d / "u8.tif", 1, 8, SAMPLEFORMAT_UINT); },
       job_with([](Job& j) { j.frames[1] = "u8.tif"; }), 2},
      {"two-sample float TIFF",
       [](const TempDir& d) { write_raw_tiff(d / "two.tif", 2, 32, SAMPLEFORMAT_IEEEFP); },
       job_with([](Job& j) { j.frames[1] = "two.tif"; }), 2},
      {"frames differ in size", tiff("small.tif", 1, kH, kW - 1),
       job_with([](Job& j) { j.frames[1] = "small.tif"; }), 2},
      {"stacks differ in length", tiff("pair.tif", 2, kH, kW),
       job_with([](Job& j) { j.frames[1] = "pair.tif"; }), 2},
      {"field of three pages", tiff("f3.tif", 3, kGridH, kGridW),
       job_with([](Job& j) { j.field = "f3.tif"; }), 2},
      {"knot count differs from the field", text("k2.txt", "0\n19\n"),
       job_with([](Job& j) { j.knots[1] = "k2.txt"; }), 2},
      {"knot file with a word", text("kw.txt", "0\nten\n19\n"),
       job_with([](Job& j) { j.knots[1] = "kw.txt"; }), 2},
      {"knots going back", text("kb.txt", "0\n12\n9\n23\n"),
       job_with([](Job& j) { j.knots[3] = "kb.txt"; }), 2},
      {"missing knot file", nothing, job_with([](Job& j) { j.knots[3] = "nokx.txt"; }), 2},
      {"spacing short of the frame", nothing,
       job_with([](Job& j) { j.knots = {"--spacing", "5"}; }), 2},
      {"spacing not a number", nothing,
       job_with([](Job& j) { j.knots = {"--spacing", "wide"}; }), 1},
      {"spacing zero", nothing, job_with([](Job& j) { j.knots = {"--spacing=0"}; }), 1},
      {"spacing and knot files", nothing,
       job_with([](Job& j) { j.knots.insert(j.knots.end(), {"--spacing", "10"}); }), 1},
      {"output is an input", nothing, job_with([](Job& j) { j.outputs[1] = "frame1.tif"; }), 1},
      {"output is an input by another path",
       [](const TempDir& d) { fs::create_directory(d / "sub"); },
       job_with([](Job& j) { j.outputs[2] = "./sub/../field.tif"; }), 1},
      {"output is a knot file", nothing, job_with([](Job& j) { j.outputs[2] = "kx.txt"; }), 1},
      {"output is a directory", [](const TempDir& d) { fs::create_directory(d / "adir"); },
       job_with([](Job& j) { j.outputs[1] = "adir"; }), 1},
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
