// SPDX-License-Identifier: Apache-2.0
// Runs the symwarp tool on small files and checks what it writes: outputs
// bit for bit against direct library calls, and for bad input a nonzero exit,
// one line on stderr and nothing left behind.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <csignal>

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

#include "float_bits.h"
#include "image_io.h"
#include "special_values.h"
#include "symwarp.h"
#include "symwarp_ext.h"

namespace fs = std::filesystem;
using symwarp_cli::ImageStack;
using symwarp_harness::kInf;
using symwarp_harness::kNaN;

namespace {

// AddressSanitizer reserves terabytes of address space for its shadow and
// keeps freed memory in quarantine, so an address-space limit stops the tool
// before main and its peak memory says nothing about the tool's own.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// A typical command test fills a temporary directory with small inputs, builds an argument list,
// runs the tool there as a child process and reads its outputs back to compare them with
// direct_warp, which calls the library inside this process. Inputs come from the tool's own
// writers or from helpers that use libtiff or libpng alone, so that the reader is also tried on
// files its own writer did not make. Tests of failing runs compare snapshots of the directory
// taken before and after. Pixel values come from fixed seeds, so a run can be repeated exactly.
// The constant set here lets the memory tests skip themselves.
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Height and width differ in the frame and in the field, so that a swapped axis cannot pass
// unnoticed. The knot lists must hold kGridH and kGridW entries; their last values, 19 and 23, are
// the frame's last row and column.
constexpr int32_t kH = 20, kW = 24, kGridH = 3, kGridW = 4;
const std::vector<float> kKnotsY = {0, 7, 19};
const std::vector<float> kKnotsX = {0, 5, 14, 23};

// A fresh directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in this string's own buffer, so path_ can be taken
    // from it only after the call. A constructor cannot use gtest's fatal assertions, which return
    // from the function, hence the abort.
    std::string pattern = (fs::temp_directory_path() / "symwarp-cli-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  // Whatever a test wants from the directory must be read before this runs. Pass a TempDir by
  // reference: the destructor of a copy would remove the directory while the original is still in
  // use.
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  // Gives a string and not a path because the image functions take strings. The name may hold
  // slashes of its own, as in pics/demo/demo.png.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

struct RunResult {
  int exit_code = -1;  // 128 + the signal when a signal ended it
  std::string out, err;
  long peak_kib = 0;  // the tool's peak resident memory
};

// Binary mode keeps the bytes as they are, which matters for the comparisons of whole files. An
// empty file and one that cannot be opened both give an empty string.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The tool running in `dir` with stdout and stderr captured outside it,
// optionally under a limit on its address space.
class ToolRun {
 public:
  // Returns in the parent as soon as the child exists, so a test can send the child a signal
  // before it calls wait(). The child does not return from here: it either becomes the tool or
  // leaves through _exit.
  ToolRun(const fs::path& dir, const std::vector<std::string>& args, size_t address_limit = 0) {
    const pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> argv = {const_cast<char*>(SYMWARP_TOOL)};
      // These pointers borrow the strings in args, which stay alive in the child's copy of memory
      // until execv replaces it.
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      // execv finds the end of the arguments by this null pointer.
      argv.push_back(nullptr);
      // Set between fork and execv: the limit then binds the child alone, and the tool inherits it
      // across execv, so that its start-up counts too. Zero means no limit.
      if (address_limit) {
        const rlimit limit{address_limit, address_limit};
        setrlimit(RLIMIT_AS, &limit);
      }
      if (chdir(dir.c_str()) != 0 || !freopen(out_path().c_str(), "w", stdout) ||
          !freopen(err_path().c_str(), "w", stderr))
        _exit(127);
      execv(SYMWARP_TOOL, argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and the stdio buffers copied
      // from the test process, which would otherwise run and be flushed a second time. The value
      // 127 is the shell's own for a command that could not be run, and no test here expects it.
      _exit(127);
    }
    pid_ = pid;
  }

  pid_t pid() const { return pid_; }

  // Blocks until the child has ended, then collects what it left. Call it once per object, since
  // wait4 reaps the process and its number may then be given to another.
  RunResult wait() {
    int status = 0;
    rusage usage{};
    // wait4 and not waitpid, because it also reports the resource usage of this one child.
    wait4(pid_, &status, 0, &usage);
    RunResult result;
    // The same rule as a shell: a child ended by SIGINT, signal 2, gives 130.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = slurp(out_path());
    result.err = slurp(err_path());
    // Linux reports this in KiB. It also covers the moment between fork and execv, when the child
    // still shares the test process's pages, so a test that measures memory must keep itself small
    // before it starts the tool.
    result.peak_kib = usage.ru_maxrss;
    return result;
  }

 private:
  static TempDir& capture() {
    static TempDir dir;
    return dir;
  }
  static std::string out_path() { return capture() / "stdout"; }
  static std::string err_path() { return capture() / "stderr"; }
  pid_t pid_ = -1;
};

RunResult run_tool(const fs::path& dir, const std::vector<std::string>& args,
                   size_t address_limit = 0) {
  return ToolRun(dir, args, address_limit).wait();
}

// Deterministic values in [lo, hi).
std::vector<float> values(size_t n, uint32_t seed, float lo, float hi) {
  std::vector<float> v(n);
  for (float& x : v) {
    // The product wraps modulo 2^32, as unsigned arithmetic is defined to, so the sequence is the
    // same on every platform.
    seed = seed * 1664525u + 1013904223u;
    // The shift leaves 24 bits, which a float holds exactly, and 16777216 is 2^24, so the fraction
    // runs from 0 to just below 1. With lo equal to hi each value is lo; the still field and the
    // constant pages are made that way.
    x = lo + (hi - lo) * static_cast<float>(seed >> 8) / 16777216.0f;
  }
  return v;
}

// Leaves channels at 1. A test that wants several channels asks for pages x channels planes and
// then sets both fields itself, which keeps the pixel count right: 6 planes become 2 pages of 3
// channels without moving a value.
ImageStack stack_of(int32_t pages, int32_t h, int32_t w, uint32_t seed, float lo, float hi) {
  ImageStack s;
  s.height = h;
  s.width = w;
  s.pages = pages;
  s.pixels = values(static_cast<size_t>(pages) * h * w, seed, lo, hi);
  return s;
}

// The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
// before the tool is started.
void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string knot_text(const std::vector<float>& knots) {
  std::string text;
  // to_string prints six decimals, 9.5 as 9.500000. The knots used here survive that unchanged;
  // one that needs more digits would reach the tool as a different float from the one handed to
  // direct_warp.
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
  // RGB needs three colour samples, so other counts are tagged as grey.
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // One interleaved row in bytes: 24 pixels of 3 samples at 32 bits take 288. The product must
  // divide by 8. Each byte is 7, since the callers test what the headers say and not the pixels.
  std::vector<unsigned char> row(static_cast<size_t>(kW) * samples * bits / 8, 7);
  for (uint32_t r = 0; r < kH; ++r) TIFFWriteScanline(tif, row.data(), r, 0);
  TIFFClose(tif);
}

// An 8-bit PNG of 1 to 4 interleaved channels (grey, grey+alpha, RGB, RGBA)
// through libpng's simplified API.
void write_png8(const std::string& path, const std::vector<uint8_t>& bytes, int channels) {
  // Indexed by channels - 1, so channels must be 1 to 4.
  static const png_uint_32 kFormats[] = {PNG_FORMAT_GRAY, PNG_FORMAT_GA, PNG_FORMAT_RGB,
                                         PNG_FORMAT_RGBA};
  png_image image{};
  // The simplified API refuses a structure whose version is not set; the fields not assigned here
  // must be zero.
  image.version = PNG_IMAGE_VERSION;
  image.width = kW;
  image.height = kH;
  image.format = kFormats[channels - 1];
  // The first 0 asks for no conversion to 8 bits, the second for tightly packed rows. ASSERT_TRUE
  // returns from this helper only, so the calling test goes on after a failure.
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, bytes.data(), 0, nullptr));
}

// Channels and bits per sample that a PNG file declares.
std::pair<int, int> png_layout(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // An unreadable file gives a pair that matches no expected layout, so the caller's comparison
  // fails instead of the test process.
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {0, 0};
  // The simplified API marks a file of 16-bit samples with the linear flag, which is how the depth
  // is told here.
  const std::pair<int, int> layout = {static_cast<int>(PNG_IMAGE_SAMPLE_CHANNELS(image.format)),
                                      image.format & PNG_FORMAT_FLAG_LINEAR ? 16 : 8};
  // Only the header was read. Without a call to png_image_finish_read, which would release
  // libpng's state, it has to be released by hand.
  png_image_free(&image);
  return layout;
}

// A float32 TIFF of the stack's pages with its channels as samples, written
// here with libtiff alone: interleaved, or one plane per sample (separate).
void write_sample_tiff(const std::string& path, const ImageStack& s, bool separate) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  // Min-is-black accounts for one sample per pixel, so the remaining channels - 1 have to be
  // declared as extra samples.
  const std::vector<uint16_t> extra(s.channels - 1, EXTRASAMPLE_UNSPECIFIED);
  for (int32_t n = 0; n < s.pages; ++n) {
    // The tags are set again for each page, because TIFFWriteDirectory starts the next one with
    // none of them.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.channels);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(extra.size()), extra.data());
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    // Interleaved data is one group that holds all samples of a pixel; separate data is one group
    // per sample. For 3 channels that is 1 group of 3 or 3 groups of 1, and g + k names the
    // channel in both.
    const int32_t groups = separate ? s.channels : 1, per_group = separate ? 1 : s.channels;
    std::vector<float> row(static_cast<size_t>(s.width) * per_group);
    for (int32_t g = 0; g < groups; ++g)
      for (int32_t r = 0; r < s.height; ++r) {
        // Gathers row r of the group from the stack's planes. On page 1 of a 3-channel stack,
        // channel 2 comes from plane 1 * 3 + 2 = 5.
        for (int32_t c = 0; c < s.width; ++c)
          for (int32_t k = 0; k < per_group; ++k)
            row[c * per_group + k] = s.plane(n * s.channels + g + k)[r * s.width + c];
        // libtiff looks at the last argument only for separate planes, where it chooses the plane;
        // for interleaved data g is 0 anyway.
        ASSERT_GE(TIFFWriteScanline(tif, row.data(), r, g), 0);
      }
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
}

// The usual valid inputs: a 20 x 24 pair, a 3 x 4 field and its knot files.
void write_good_inputs(const TempDir& dir) {
  // Tests call this first and then overwrite the files they want different. The two frames use
  // different seeds, so that swapping them would show in the outputs. The bad fields further down
  // start from the field's same seed and range.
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
  // Entries 1 and 3 are the file names that tests replace. Options such as --no-check or --border
  // are appended here as well, since args() places this list between the field and the outputs.
  std::vector<std::string> knots = {"--knots-y", "ky.txt", "--knots-x", "kx.txt"};
  // Entries 1 and 2 are the names; entry 0 is the option itself.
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

// Taking a function lets a row of a test table state its one change in place and leave the rest of
// the job as usual.
std::vector<std::string> job_with(const std::function<void(Job&)>& change) {
  Job job;
  change(job);
  return job.args();
}

// Planes back to back in the order of ImageStack::pixels, so that a whole output can be compared
// in one call.
struct Warped {
  std::vector<float> out0, out1;
};

// What the library itself makes of the inputs, one call per channel plane
// with its pair's field (field planes alternate row and column components).
// Plane by plane with the library's single-pair call, or with the extension
// library's for another border or time.
Warped direct_warp(const ImageStack& f0, const ImageStack& f1, const ImageStack& field,
                   const std::vector<float>& ky, const std::vector<float>& kx, bool lanczos,
                   int border = SYMWARP_BORDER_ZEROS, float time = 0.5f) {
  Warped w{std::vector<float>(f0.pixels.size()), std::vector<float>(f1.pixels.size())};
  // Two planes are one field for the whole stack, whether they are stored as two pages or as one
  // page of two samples; with more, each page of the frames has a pair of its own.
  const bool shared = field.planes() == 2;
  for (int64_t p = 0; p < f0.planes(); ++p) {
    // The field belongs to a page and not to a channel. With 2 pages of 4 channels, plane 5 is on
    // page 1 and so uses field planes 2 and 3, as do the other channels of that page.
    const int64_t pair = shared ? 0 : p / f0.channels;
    float* out0 = w.out0.data() + f0.plane_size() * p;
    float* out1 = w.out1.data() + f1.plane_size() * p;
    // The library's own entry point takes neither a border nor a time, so it serves zeros at time
    // 0.5 and the extension serves the rest. The extension is given a batch of one plane, which
    // leaves the choice of field to this loop.
    const int32_t status =
        border == SYMWARP_BORDER_ZEROS && time == 0.5f
            ? fused_symmetric_warp(f0.plane(p), f1.plane(p), out0, out1, field.plane(2 * pair),
                                   field.plane(2 * pair + 1), f0.height, f0.width, field.height,
                                   field.width, ky.data(), kx.data(), lanczos ? 1 : 0)
            : symwarp_ext_warp_batch(f0.plane(p), f1.plane(p), out0, out1,
                                     field.plane(2 * pair), field.plane(2 * pair + 1), 1,
                                     f0.height, f0.width, field.height, field.width, ky.data(),
                                     kx.data(), lanczos ? 1 : 0, 0, border, time);
    // Not ASSERT_EQ, because a fatal assertion cannot be used in a function that returns a value.
    EXPECT_EQ(status, SYMWARP_OK);
  }
  return w;
}

void expect_same_bits(const std::vector<float>& expected, const ImageStack& got) {
  // Bits are compared because float equality would accept -0.0 for 0.0 and reject a NaN against
  // itself. Compares pixels alone; a test that cares about pages or channels has to check them
  // separately.
  EXPECT_EQ(symwarp_harness::bit_difference(got.pixels, expected, "pixels"), "");
}

// Every regular file's contents by name, directories marked with a slash.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  // The iterator also lists names that begin with a dot, so a temporary file left behind by the
  // tool is seen. It does not descend: a directory is recorded by name, without what it holds.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir))
    files[entry.path().filename().string()] =
        entry.is_directory() ? "/" : slurp(entry.path());
  return files;
}

// ------------------------------------------------------------------ good runs

TEST(WarpCommand, TiffPairMatchesTheLibraryBitForBit) {
  // knot_args is what the tool is told and ky, kx are what the library is given, so the two must
  // describe the same knots. For a spacing of 10 and the 3 x 4 field that is 0, 10, 20 and 0, 10,
  // 20, 30.
  struct Case {
    const char* name;
    bool lanczos;
    std::vector<std::string> knot_args;
    std::vector<float> ky, kx;
    int border = SYMWARP_BORDER_ZEROS;
    float time = 0.5f;
  };
  const std::vector<std::string> files = {"--knots-y", "ky.txt", "--knots-x", "kx.txt"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = files;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // The spacing rows are chosen to cover the 20 x 24 frame: 10 runs past the last row, while 9.5
  // ends on it exactly, at 2 * 9.5 = 19, and so tries the boundary of the check.
  const Case cases[] = {
      {"cubic, knot files", false, files, kKnotsY, kKnotsX},
      {"lanczos, knot files", true, files, kKnotsY, kKnotsX},
      {"cubic, spacing", false, {"--spacing", "10"}, {0, 10, 20}, {0, 10, 20, 30}},
      {"lanczos, spacing", true, {"--spacing=9.5"}, {0, 9.5f, 19}, {0, 9.5f, 19, 28.5f}},
      // Beyond the outer knots the displacement is held: knots need not reach the edges.
      {"cubic, knots inside and outside the frame", false, files, {3, 7, 12}, {-6, 5, 14, 40}},
      // The team never changes a bit, more threads than CPUs included.
      {"cubic, 3 threads", false, with({"--threads", "3"}), kKnotsY, kKnotsX},
      {"lanczos, 64 threads", true, with({"--threads=64"}), kKnotsY, kKnotsX},
      {"cubic, replicate, time 0.25", false, with({"--border", "replicate", "--time", "0.25"}),
       kKnotsY, kKnotsX, SYMWARP_BORDER_REPLICATE, 0.25f},
      {"lanczos, reflect", true, with({"--border=reflect"}), kKnotsY, kKnotsX,
       SYMWARP_BORDER_REFLECT},
      {"cubic, zeros at time 1", false, with({"--border", "zeros", "--time", "1"}), kKnotsY,
       kKnotsX, SYMWARP_BORDER_ZEROS, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_good_inputs(dir);
    // Written for the spacing rows too, where no argument refers to the files.
    write_text(dir / "ky.txt", knot_text(c.ky));
    write_text(dir / "kx.txt", knot_text(c.kx));
    std::vector<std::string> args = {"warp", "frame0.tif", "frame1.tif", "--field", "field.tif"};
    args.insert(args.end(), c.knot_args.begin(), c.knot_args.end());
    if (c.lanczos) args.push_back("--lanczos");
    args.insert(args.end(), {"-o", "out0.tif", "out1.tif"});
    const RunResult run = run_tool(dir.path(), args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");

    // The library is fed what read_image returns for the tool's input files, so both sides start
    // from the same floats and any difference comes from the warp or from the writing.
    const Warped expected = direct_warp(symwarp_cli::read_image(dir / "frame0.tif"),
                                        symwarp_cli::read_image(dir / "frame1.tif"),
                                        symwarp_cli::read_image(dir / "field.tif"), c.ky, c.kx,
                                        c.lanczos, c.border, c.time);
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
    // The knots and frames stay the same for both field sizes, so the two runs differ only in how
    // fields are assigned to pages.
    const RunResult run = run_tool(dir.path(), {"warp", "s0.tif", "s1.tif", "--field", "field.tif",
                                                "--knots-y", "ky.txt", "--knots-x", "kx.txt",
                                                "--lanczos", "-o", "w0.tif", "w1.tif"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // With six field pages, page p of the frames must use field planes 2p and 2p + 1. With two,
    // all three pages must use planes 0 and 1.
    const Warped expected = direct_warp(f0, f1, field, kKnotsY, kKnotsX, true);
    const ImageStack w0 = symwarp_cli::read_image(dir / "w0.tif");
    // The bit comparison looks at pixels only, so the number of pages is checked here.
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
    // Takes the top byte, because the low bits of such a sequence repeat after a short period.
    level = static_cast<uint8_t>(seed >> 24);
  }
  return levels;
}

ImageStack png16_frame(int channels, uint32_t seed) {
  // Asks for one plane per channel and then relabels them as a single page.
  ImageStack frame = stack_of(channels, kH, kW, seed, 0, 1);
  frame.pages = 1;
  frame.channels = channels;
  // A sample type other than uint8 makes the writer choose 16 bits. from_png says that the values
  // run from 0 to 1 and have to be scaled by 65535; without it they would be taken for levels and
  // round to 0 or 1.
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
  // Between them the rows cover the four channel counts and both depths. One extension is in
  // capitals, as the format must be recognised in any letter case, and the last row sends PNG
  // input to TIFF.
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
      // Character 5 of frame0.png is the digit, so the two frames get different contents.
      const uint32_t seed = name[5] == '0' ? 41 : 42;
      if (c.bits == 8)
        write_png8(dir / name, levels8(c.channels, seed), c.channels);
      else
        symwarp_cli::write_png(dir / name, png16_frame(c.channels, seed));
    }
    // The extension alone tells the tool which format to write.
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
    // Checked before the warp is compared, as direct_warp takes the number of channels from this
    // same reading and would follow a wrong one.
    ASSERT_EQ(in0.channels, c.channels);
    const Warped expected =
        direct_warp(in0, symwarp_cli::read_image(dir / "frame1.png"),
                    symwarp_cli::read_image(dir / "field.tif"), kKnotsY, kKnotsX, c.lanczos);
    for (const auto& [name, values] : {std::pair{out0, &expected.out0}, {out1, &expected.out1}}) {
      const ImageStack got = symwarp_cli::read_image(dir / name);
      EXPECT_EQ(got.channels, c.channels);
      // TIFF output of PNG frames holds the warp's floats unrounded, so these can be compared bit
      // for bit; a PNG holds levels only.
      if (std::string(c.extension) == ".tiff") {
        expect_same_bits(*values, got);
        continue;
      }
      EXPECT_EQ(png_layout(dir / name), std::make_pair(c.channels, c.bits));
      // Reading divides a level by 255 or 65535. Multiplying by the same number and rounding gives
      // the stored level back: 128 is read as about 0.50196 and returns as 128.
      const float top = c.bits == 8 ? 255.0f : 65535.0f;
      ASSERT_EQ(got.pixels.size(), values->size());
      // The expected level comes from the library's float through png_level, which also clamps. An
      // overshoot to 1.03 therefore has to be stored as 255 at 8 bits, and a value below zero as
      // 0.
      for (size_t i = 0; i < values->size(); ++i)
        ASSERT_EQ(std::lround(got.pixels[i] * top), symwarp_cli::png_level((*values)[i], c.bits))
            << name << " " << i;
    }
  }
}

// With a zero field each pixel is sampled exactly at its own place, so the levels have to survive
// the division by 255, the warp and the rounding without a change.
TEST(WarpCommand, WithoutMotionPngLevelsComeBackUnchanged) {
  TempDir dir;
  write_good_inputs(dir);
  const std::vector<uint8_t> levels = levels8(3, 7);
  write_png8(dir / "frame0.png", levels, 3);
  write_png8(dir / "frame1.png", levels, 3);
  // lo and hi are both 0, which makes each displacement exactly zero.
  symwarp_cli::write_float_tiff(dir / "still.tif", stack_of(2, kGridH, kGridW, 0, 0, 0));
  const RunResult run = run_tool(dir.path(), job_with([](Job& j) {
    j.frames = {"frame0.png", "frame1.png"};
    j.field = "still.tif";
    j.outputs = {"-o", "out0.png", "out1.png"};
  }));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Both frames hold the same levels, so the two files must agree down to the last byte.
  EXPECT_EQ(slurp(dir / "out0.png"), slurp(dir / "out1.png"));
  png_image out{};
  out.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&out, (dir / "out0.png").c_str()));
  // Keeping the format found in the file means that finish_read converts nothing, and the bytes
  // below are the stored levels.
  EXPECT_EQ(out.format, static_cast<png_uint_32>(PNG_FORMAT_RGB));
  // The size in bytes for tightly packed rows, matching the row stride of 0 passed below.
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
    // field_planes counts planes over the whole field and field_samples how many of them share a
    // page: 4 planes at 2 samples are 2 pages, a field for each of two frame pages.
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
    // Needed for the knot files; the frames and the field it writes are replaced below under the
    // same names.
    write_good_inputs(dir);
    ImageStack frames[2];
    for (int i = 0; i < 2; ++i) {
      // Random planes are made first and then labelled as pages of several channels, so plane p is
      // channel p % channels of page p / channels.
      frames[i] = stack_of(c.pages * c.channels, kH, kW, 50 + i, 0, 1);
      frames[i].pages = c.pages;
      frames[i].channels = c.channels;
      write_sample_tiff(dir / ("frame" + std::to_string(i) + ".tif"), frames[i], c.separate);
    }
    ImageStack field = stack_of(c.field_planes, kGridH, kGridW, 52, -4, 4);
    field.pages = c.field_planes / c.field_samples;
    field.channels = c.field_samples;
    // Written with libtiff alone, so that a field of two samples, interleaved or planar, reaches
    // the tool as another program would have stored it.
    write_sample_tiff(dir / "field.tif", field, c.field_separate);
    const RunResult run = run_tool(dir.path(), job_with([](Job&) {}));
    ASSERT_EQ(run.exit_code, 0) << run.err;

    // direct_warp looks only at the field's total number of planes, so it gives the same result
    // whether the components are stored as pages or as samples.
    const Warped expected = direct_warp(frames[0], frames[1], field, kKnotsY, kKnotsX, false);
    for (const auto& [name, values] :
         {std::pair{"out0.tif", &expected.out0}, {"out1.tif", &expected.out1}}) {
      const ImageStack got = symwarp_cli::read_image(dir / name);
      // The layout is compared before the pixels because a planar and an interleaved file read
      // back as the same floats.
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
  // Index 5 is row 1, column 1 of the 4-column grid, an inner knot whose value is used by the
  // pixels around it.
  field.plane(0)[5] = kNaN;
  symwarp_cli::write_float_tiff(dir / "field.tif", field);
  // The third knot goes back from 12 to 9, which the tool refuses unless told not to check.
  write_text(dir / "ky.txt", "0\n12\n9\n");
  const std::vector<std::string> args = job_with([](Job& j) { j.knots.push_back("--no-check"); });
  const RunResult run = run_tool(dir.path(), args);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The library is given the same NaN and the same knots, and direct_warp expects it to report
  // success. The tool must therefore pass the values through untouched and end with exit code 0.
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
    // The letter b asks libtiff for a big-endian file.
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
    // Two pages for each layout, so that the reader has to take up the layout again after the
    // first page.
    ImageStack expected = stack_of(2 * l.samples, kH, kW, 31, -2, 2);
    expected.pages = 2;
    expected.channels = l.samples;
    // Sample k of pixel (r, c) on page p; a strip or tile holds `per_group` samples a pixel.
    auto value = [&](int32_t p, int32_t k, uint32_t r, uint32_t c) {
      // On page 1 with 3 samples, sample 2 is plane 1 * 3 + 2 = 5.
      return expected.plane(p * l.samples + k)[r * kW + c];
    };
    // One group of all samples when interleaved, one group per sample when separate; g + k is the
    // sample in both.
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
      // Has to come before the predictor. libtiff knows that tag only once a codec that supports
      // it has been chosen.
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
        // Tiles are always stored at full size, so the buffer covers 16 x 16 pixels even where the
        // frame ends inside the tile.
        std::vector<float> tile(l.tile * l.tile * per_group);
        for (int32_t g = 0; g < groups; ++g)
          for (uint32_t y = 0; y < kH; y += l.tile)
            for (uint32_t x = 0; x < kW; x += l.tile) {
              // The 20 x 24 frame takes 2 x 2 tiles. The lower ones start at row 16 and hold 4
              // real rows, the right ones at column 16 and hold 8 real columns. The rest is filled
              // with zeros, which the reader has to leave out.
              for (uint32_t r = 0; r < l.tile; ++r)
                for (uint32_t c = 0; c < l.tile; ++c)
                  for (int32_t k = 0; k < per_group; ++k)
                    tile[(r * l.tile + c) * per_group + k] =
                        y + r < kH && x + c < kW ? value(p, g + k, y + r, x + c) : 0.0f;
              // x and y are the pixel position of the tile's corner and not its index. The 0 is
              // the depth, unused for flat images, and g picks the plane when samples are
              // separate.
              ASSERT_GE(TIFFWriteTile(tif, tile.data(), x, y, 0, g), 0);
            }
      }
      TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    const ImageStack got = symwarp_cli::read_image(dir / "in.tif");
    EXPECT_EQ(got.pages, 2);
    EXPECT_EQ(got.channels, l.samples);
    // Separate planes are reported only where there is more than one sample, since with a single
    // one the two arrangements are the same.
    EXPECT_EQ(got.separate_planes, l.separate && l.samples > 1);
    expect_same_bits(expected.pixels, got);
  }
}

// The photometric tag goes out as it came in, min-is-white (0) included; only a
// stack without one (from a PNG) gets grey or RGB from its channel count.
TEST(ImageIo, FloatTiffKeepsItsPhotometricTag) {
  TempDir dir;
  // in is what the stack claims before it is written and out is what the file must say afterwards.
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
    // A fatal check, because the next line would read an empty optional.
    ASSERT_TRUE(got.photometric.has_value());
    EXPECT_EQ(*got.photometric, c.out);
    // Min-is-white is a label for display: the values must come back as they were and not
    // inverted.
    expect_same_bits(stack.pixels, got);
  }
}

// ------------------------------------------------------------------ bad runs

TEST(WarpCommand, BadInputFailsWithOneLineAndLeavesNoFile) {
  using Prepare = std::function<void(const TempDir&)>;
  const Prepare nothing = [](const TempDir&) {};
  // prepare adds the faulty file after the usual inputs are in place, and args is the complete
  // command line that uses it.
  struct Case {
    const char* name;
    Prepare prepare;
    std::vector<std::string> args;
    int exit_code;
    const char* words = "";  // what the message must say
  };
  auto tiff = [](const char* name, int32_t pages, int32_t h, int32_t w) {
    // Captures by value, because the returned function runs long after this one has ended. The
    // names are string literals, so copying the pointers is enough.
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
      // knot counts along the rows: 2 * 4 + 3 = 11 is the knot that the message calls (2, 3).
      // Plane 1 is page 2 in the message, which counts pages from 1 and knots from 0.
      field.plane(plane)[knot] = value;
      // One sample gives two pages of one, two samples give one page of two; the number of planes
      // stays 2.
      field.pages = 2 / samples;
      field.channels = samples;
      write_sample_tiff(d / name, field, false);
    };
  };
  // In these rows exit code 1 stands for a command line that is wrong or asks for something
  // impossible, 2 for an input that cannot be used and 3 for an output that cannot be created.
  // Several rows also pin the message, so a change of wording in the tool has to be made here as
  // well.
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
      {"NaN in the field", bad_field("fnan.tif", 1, 2 * kGridW + 3, kNaN, 1),
       job_with([](Job& j) { j.field = "fnan.tif"; }), 2,
       "fnan.tif: page 2 (column component), knot (2, 3) = nan: displacements must be finite"},
      {"infinity in a two-sample field", bad_field("finf.tif", 0, kGridW, kInf, 2),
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
         // tiff() returns a function that writes the file; it is called at once here, so that one
         // row can prepare two files.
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
      {"threads zero", nothing, job_with([](Job& j) { j.knots.push_back("--threads=0"); }), 1,
       "--threads needs a whole number from 1 to 2147483647, got \"0\""},
      {"threads negative", nothing,
       job_with([](Job& j) { j.knots.insert(j.knots.end(), {"--threads", "-2"}); }), 1,
       "--threads needs"},
      {"threads a fraction", nothing, job_with([](Job& j) { j.knots.push_back("--threads=1.5"); }),
       1, "--threads needs"},
      {"threads beyond 32 bits", nothing,
       job_with([](Job& j) { j.knots.push_back("--threads=2147483648"); }), 1, "--threads needs"},
      {"threads twice", nothing,
       job_with([](Job& j) { j.knots.insert(j.knots.end(), {"--threads=2", "--threads=3"}); }), 1,
       "--threads is given twice"},
      {"border unknown", nothing, job_with([](Job& j) { j.knots.push_back("--border=wrap"); }), 1,
       "--border takes zeros, replicate or reflect, got \"wrap\""},
      {"time beyond 1", nothing, job_with([](Job& j) { j.knots.push_back("--time=1.5"); }), 1,
       "--time needs a number from 0 to 1, got \"1.5\""},
      {"time NaN", nothing, job_with([](Job& j) { j.knots.push_back("--time=nan"); }), 1,
       "--time needs"},
      {"no outputs", nothing, job_with([](Job& j) { j.outputs.clear(); }), 1},
      {"one frame", nothing, job_with([](Job& j) { j.frames.pop_back(); }), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_good_inputs(dir);
    c.prepare(dir);
    // Taken after prepare, so that the faulty input itself belongs to the expected contents.
    const auto before = snapshot(dir.path());
    const RunResult run = run_tool(dir.path(), c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // line begins with the tool's name.
    EXPECT_EQ(run.err.rfind("symwarp: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
    EXPECT_EQ(run.err.back(), '\n');
    // Compares contents as well as names: it catches a temporary file left behind, and also an
    // input overwritten when a row names it as an output.
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

TEST(WarpCommand, HelpListsTheExitCodes) {
  TempDir dir;
  const RunResult run = run_tool(dir.path(), {"--help"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find("Exit codes"), std::string::npos);
  // No command and an unknown command both count as mistakes in the command line.
  EXPECT_EQ(run_tool(dir.path(), {}).exit_code, 1);
  EXPECT_EQ(run_tool(dir.path(), {"shrink"}).exit_code, 1);
}

// ------------------------------------------------------------------ sample types and streams

// A TIFF of the stack's pages in any sample type, written with libtiff
// alone: each value cast to the type (integer values are given as such).
// `repeat` times over, for long stacks of few distinct pages.
void write_typed_tiff(const std::string& path, const ImageStack& s, uint16_t bits,
                      uint16_t format, bool separate, uint16_t compression = COMPRESSION_NONE,
                      int32_t repeat = 1) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  const std::vector<uint16_t> extra(s.channels - 1, EXTRASAMPLE_UNSPECIFIED);
  // The same grouping as in write_sample_tiff, with g + k as the channel.
  const int32_t groups = separate ? s.channels : 1, per_group = separate ? 1 : s.channels;
  const size_t bytes = bits / 8;
  for (int32_t written = 0; written < s.pages * repeat; ++written) {
    // Goes round the distinct pages: one page with a repeat of 2000 makes a stack of 2000 pages
    // while only one is held in memory.
    const int32_t n = written % s.pages;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.channels);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, format);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(extra.size()), extra.data());
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    // A strip as high as the page means one strip per group, so g below is both the plane and the
    // strip number, and write_undecodable_stack can rely on a single strip for each grey page.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.height);
    std::vector<unsigned char> strip(static_cast<size_t>(s.height) * s.width * per_group * bytes);
    for (int32_t g = 0; g < groups; ++g) {
      for (size_t i = 0; i < s.plane_size(); ++i)
        for (int32_t k = 0; k < per_group; ++k) {
          const float v = s.plane(static_cast<int64_t>(n) * s.channels + g + k)[i];
          // Sample k of pixel i, counted in bytes. With 3 interleaved 16-bit samples, sample 1 of
          // pixel 2 starts at (2 * 3 + 1) * 2 = 14.
          unsigned char* at = strip.data() + (i * per_group + k) * bytes;
          if (format == SAMPLEFORMAT_IEEEFP && bits == 64) {
            // Widening a float to double is exact, so the reader's rounding back to float32
            // returns the original value.
            const double d = v;
            std::memcpy(at, &d, 8);
          } else if (format == SAMPLEFORMAT_IEEEFP) {
            std::memcpy(at, &v, 4);
          } else if (bits == 8) {
            *at = static_cast<uint8_t>(v);
          } else if (format == SAMPLEFORMAT_INT) {
            // The value must already lie in the type's range, as converting a float outside it is
            // undefined; the callers build their levels between the type's own limits. memcpy
            // places the two bytes in the raw buffer in the machine's order, which is what libtiff
            // expects from its caller.
            const int16_t x = static_cast<int16_t>(v);
            std::memcpy(at, &x, 2);
          } else {
            const uint16_t x = static_cast<uint16_t>(v);
            std::memcpy(at, &x, 2);
          }
        }
      ASSERT_GE(TIFFWriteEncodedStrip(tif, g, strip.data(), static_cast<tmsize_t>(strip.size())), 0);
    }
    TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
}

struct TiffTags {
  uint16_t bits = 0, format = 0, samples = 0, planar = 0;
  bool operator==(const TiffTags& o) const {
    return bits == o.bits && format == o.format && samples == o.samples && planar == o.planar;
  }
};

TiffTags tags_of(const std::string& path) {
  TiffTags t;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  // All zeros for a file that cannot be opened, which matches no expected set of tags.
  if (!tif) return t;
  // The defaulted call fills in the value that the TIFF standard assumes for a tag the file leaves
  // out.
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &t.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &t.format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &t.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &t.planar);
  TIFFClose(tif);
  return t;
}

// `pages` pages of `channels` planes of levels in [lo, hi]: most at either
// end, so that the resampling overshoots both ends of the range.
ImageStack levels_stack(int32_t pages, int32_t channels, int32_t h, int32_t w, uint32_t seed,
                        float lo, float hi, bool integer) {
  ImageStack s = stack_of(pages * channels, h, w, seed, 0, 1);
  s.pages = pages;
  s.channels = channels;
  for (float& v : s.pixels) {
    // Values below 0.35 go to the low end, values above 0.65 to the high end and those between are
    // stretched over the range, so about 70 per cent of the pixels sit at a limit. 0.5 becomes
    // (0.5 - 0.35) / 0.3 = 0.5.
    const float t = v < 0.35f ? 0.0f : v > 0.65f ? 1.0f : (v - 0.35f) / 0.3f;
    v = lo + (hi - lo) * t;
    // Whole numbers make the later cast to an integer sample lossless, so the stack in memory
    // equals what the file holds.
    if (integer) v = std::round(v);
  }
  return s;
}

// The halves tell this rule from its neighbours: rounding to even would turn 2.5 into 2, and
// floor(x + 0.5) would turn -0.5 into 0. 1e30 and the infinities lie outside int32, so the clamp
// has to come before the conversion. NaN must give 0 even where the range starts at -32768.
TEST(ImageIo, IntegerLevelsRoundHalfAwayFromZeroAndClamp) {
  const struct {
    double value;
    int32_t lo, hi, level;
  } cases[] = {
      {2.5, 0, 255, 3},          {2.4999, 0, 255, 2},        {-2.5, -32768, 32767, -3},
      {-0.5, -32768, 32767, -1}, {-0.49, -32768, 32767, 0},  {255.49, 0, 255, 255},
      {-3, 0, 255, 0},           {1e30, 0, 65535, 65535},    {-kInf, -32768, 32767, -32768},
      {kInf, 0, 255, 255},       {kNaN, 0, 65535, 0},        {kNaN, -32768, 32767, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(symwarp_cli::integer_level(c.value, c.lo, c.hi), c.level) << c.value;
}

// Integer and float64 frames, grey, colour and planar, come out in their own
// type: the warp's values rounded half away from zero and clamped, or (for
// float64) the float32 warp widened; --output-type float32 gives the warp's
// own bits.
TEST(WarpCommand, SampleTypesComeOutInTheirOwnType) {
  struct Case {
    const char* name;
    uint16_t bits, format;
    int32_t channels;
    bool separate;
    // For the integer rows these are the limits of the sample type; they shape the input and later
    // serve as the bounds of the clamp.
    float lo, hi;
    bool float_output;  // --output-type float32
  };
  const Case cases[] = {
      {"uint8 grey", 8, SAMPLEFORMAT_UINT, 1, false, 0, 255, false},
      {"uint16 grey", 16, SAMPLEFORMAT_UINT, 1, false, 0, 65535, false},
      {"int16 grey", 16, SAMPLEFORMAT_INT, 1, false, -32768, 32767, false},
      {"uint16 RGB", 16, SAMPLEFORMAT_UINT, 3, false, 0, 65535, false},
      {"uint8 in two planes", 8, SAMPLEFORMAT_UINT, 2, true, 0, 255, false},
      {"float64 grey", 64, SAMPLEFORMAT_IEEEFP, 1, false, -2, 2, false},
      {"uint16 to float32", 16, SAMPLEFORMAT_UINT, 1, false, 0, 65535, true},
      {"int16 RGB to float32", 16, SAMPLEFORMAT_INT, 3, false, -32768, 32767, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_good_inputs(dir);
    const bool integer = c.format != SAMPLEFORMAT_IEEEFP;
    ImageStack frames[2];
    for (int i = 0; i < 2; ++i) {
      // Three pages per frame, with seeds that differ between the frames.
      frames[i] = levels_stack(3, c.channels, kH, kW, 70 + i, c.lo, c.hi, integer);
      write_typed_tiff(dir / ("frame" + std::to_string(i) + ".tif"), frames[i], c.bits, c.format,
                       c.separate);
    }
    // Six planes are a pair for each of the three pages, whatever the number of channels.
    const ImageStack field = stack_of(6, kGridH, kGridW, 72, -4, 4);
    symwarp_cli::write_float_tiff(dir / "field.tif", field);
    std::vector<std::string> args = job_with([](Job&) {});
    // The negative lobes of the Lanczos kernel carry the result past both ends of the range where
    // neighbouring pixels jump between the limits, which the clamp needs to be tested at all.
    args.push_back("--lanczos");
    if (c.float_output) args.insert(args.end(), {"--output-type", "float32"});
    const RunResult run = run_tool(dir.path(), args);
    ASSERT_EQ(run.exit_code, 0) << run.err;

    const Warped expected = direct_warp(frames[0], frames[1], field, kKnotsY, kKnotsX, true);
    // Only depth and format are filled in. Samples and planar are checked on their own below and
    // then zeroed in the reading, so that the comparison covers the first two.
    const TiffTags want = c.float_output ? TiffTags{32, SAMPLEFORMAT_IEEEFP, 0, 0}
                                         : TiffTags{c.bits, c.format, 0, 0};
    for (const auto& [name, values] :
         {std::pair{"out0.tif", &expected.out0}, {"out1.tif", &expected.out1}}) {
      TiffTags tags = tags_of(dir / name);
      EXPECT_EQ(tags.samples, c.channels);
      EXPECT_EQ(tags.planar, c.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
      tags.samples = tags.planar = 0;
      EXPECT_EQ(tags, want);
      const ImageStack got = symwarp_cli::read_image(dir / name);
      // Float64 output also belongs here: it holds the float32 result widened, and reading rounds
      // it back to the same bits.
      if (c.float_output || !integer) {
        expect_same_bits(*values, got);
        continue;
      }
      ASSERT_EQ(got.pixels.size(), values->size());
      size_t clamped = 0;
      for (size_t i = 0; i < values->size(); ++i) {
        // The expected level is computed from the library's unrounded value by the function that
        // IntegerLevelsRoundHalfAwayFromZeroAndClamp checks on its own.
        const int32_t level = symwarp_cli::integer_level((*values)[i], static_cast<int32_t>(c.lo),
                                                         static_cast<int32_t>(c.hi));
        ASSERT_EQ(got.pixels[i], static_cast<float>(level)) << name << " " << i;
        // Counts the values outside the range before clamping.
        clamped += (*values)[i] < c.lo || (*values)[i] > c.hi;
      }
      EXPECT_GT(clamped, 0u);  // the case reaches the clamp
    }
  }
}

// A stack many windows long: every page equal to the library's warp by the
// rounding rule, the field read pair by pair, and the peak memory no higher
// than for a stack of two (the first to fill both sets of buffers).
TEST(WarpCommand, LongStackStreamsInBoundedMemory) {
  if (kAddressSanitizer) GTEST_SKIP() << "peak memory under AddressSanitizer is its own";
  // 128 x 128 pages: 128 to a window. As float the long stack is 96 MiB a
  // frame, more than the whole run may take.
  constexpr int32_t kSide = 128, kWindow = 128;
  // Entry 0 is the run of two windows and entry 1 the run of twelve.
  long peak_kib[2] = {};
  for (int32_t windows : {2, 12}) {
    SCOPED_TRACE(windows);
    const int32_t pages = windows * kWindow;
    TempDir dir;
    write_good_inputs(dir);
    {  // written page by page, so that this process stays small for the fork
      for (const char* name : {"frame0.tif", "frame1.tif"}) {
        // Assigning a stack to a StackLayout keeps the header fields and drops the pixels. The
        // page count is then raised to the full length, which the writer needs from the start.
        symwarp_cli::StackLayout layout = levels_stack(1, 1, kSide, kSide, 0, 0, 255, true);
        layout.pages = pages;
        symwarp_cli::StackWriter out(dir / name, name, symwarp_cli::OutputFormat::kTiff, layout,
                                     symwarp_cli::SampleType::kUint8);
        // The character name[5] is 48 or 49, so frame 0 uses even seeds and frame 1 odd ones, and
        // no two pages in the pair of stacks share one. The temporary stack lives until the call
        // returns, which is long enough for the pointer into it.
        for (int32_t p = 0; p < pages; ++p)
          out.write_pages(levels_stack(1, 1, kSide, kSide, 2 * p + name[5], 0, 255, true).pixels.data(), 1);
        // Needed before the tool starts: it flushes and closes the file.
        out.finish();
      }
    }
    // Two planes per page, so each page has a field of its own and a pair read out of step would
    // show in the pixels.
    const ImageStack field = stack_of(2 * pages, kGridH, kGridW, 81, -3, 3);
    symwarp_cli::write_float_tiff(dir / "field.tif", field);
    write_text(dir / "ky.txt", knot_text({0, 60, 127}));
    write_text(dir / "kx.txt", knot_text({0, 40, 90, 127}));
    const RunResult run = run_tool(dir.path(), job_with([](Job&) {}));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    peak_kib[windows > 2] = run.peak_kib;
    // The short run is there for its memory figure; the pixels are compared on the long one.
    if (windows == 2) continue;

    // The pages on either side of each window's edge, against single calls.
    const ImageStack in[2] = {symwarp_cli::read_image(dir / "frame0.tif"),
                              symwarp_cli::read_image(dir / "frame1.tif")};
    const ImageStack out[2] = {symwarp_cli::read_image(dir / "out0.tif"),
                               symwarp_cli::read_image(dir / "out1.tif")};
    // Cuts count planes out of a stack, beginning at plane p. For the field it takes the two
    // planes 2q and 2q + 1, which direct_warp then treats as one shared field for the single page.
    auto page_of = [](const ImageStack& s, int32_t p, int32_t count) {
      ImageStack page = s;
      page.pages = count / s.channels;
      page.pixels.assign(s.plane(p), s.plane(p) + s.plane_size() * count);
      return page;
    };
    // p is the last page of each window, 127, 255 and so on up to 1535, and p + 1 is the first
    // page of the next. At the end of the stack the minimum keeps q at 1535, which is then looked
    // at twice.
    for (int32_t p = kWindow - 1; p < pages; p += kWindow)
      for (int32_t q : {p, std::min(p + 1, pages - 1)}) {
        SCOPED_TRACE(q);
        const Warped expected =
            direct_warp(page_of(in[0], q, 1), page_of(in[1], q, 1), page_of(field, 2 * q, 2),
                        {0, 60, 127}, {0, 40, 90, 127}, false);
        for (int i = 0; i < 2; ++i) {
          const std::vector<float>& want = i == 0 ? expected.out0 : expected.out1;
          for (size_t k = 0; k < want.size(); ++k)
            ASSERT_EQ(out[i].plane(q)[k], symwarp_cli::integer_level(want[k], 0, 255)) << k;
        }
      }
  }
  // The margin is 8 MiB. Holding the ten additional windows as floats would take 10 * 128 * 128 *
  // 128 * 4 bytes, which is 80 MiB for one frame, so a tool whose memory grows with the stack
  // fails clearly.
  EXPECT_LT(peak_kib[1], peak_kib[0] + 8 * 1024) << "peak KiB, two windows " << peak_kib[0];
}

// Frames whose headers are sound and whose pixels cannot be decoded: a run
// that gets past its checks fails on them, so a check that comes first is
// seen to come before any pixel.
void write_undecodable_stack(const std::string& path, int32_t pages) {
  const ImageStack s = levels_stack(pages, 1, kH, kW, 90, 0, 255, true);
  // Compression is essential here: in uncompressed data any bytes are valid pixels, whereas a
  // deflate stream can be broken.
  write_typed_tiff(path, s, 16, SAMPLEFORMAT_UINT, false, COMPRESSION_ADOBE_DEFLATE);
  std::vector<std::pair<uint64_t, uint64_t>> strips;  // offset, bytes
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  do {
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets);
    TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
    // The two arrays belong to the open file and are valid for the current page only, so the
    // numbers are copied before the next directory is read. Element 0 is enough, as each page is a
    // single strip.
    strips.emplace_back(offsets[0], counts[0]);
  } while (TIFFReadDirectory(tif));
  // Closed before the same file is opened for changes.
  TIFFClose(tif);
  // Opening for both reading and writing keeps the existing contents; writing alone would empty
  // the file.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  for (const auto& [offset, bytes] : strips) {
    file.seekp(static_cast<std::streamoff>(offset));
    // Overwrites exactly the bytes of the strip, so the headers, offsets and file length stay as
    // they were.
    file << std::string(bytes, '\xff');
  }
}

// The frames t0.tif and t1.tif cannot be decoded, so a row that gets its own message instead of
// the one about unreadable pixels shows that its check runs before decoding starts. The first row
// changes nothing and confirms that the pixels would otherwise be reached.
TEST(WarpCommand, HeaderMistakesAreRefusedBeforeAnyPixel) {
  using Prepare = std::function<void(const TempDir&)>;
  struct Case {
    const char* name;
    Prepare prepare;
    std::function<void(Job&)> change;
    int exit_code;
    const char* words;
  };
  const Prepare nothing = [](const TempDir&) {};
  const Case cases[] = {
      // The control: with nothing else wrong the pixels are reached and refused.
      {"nothing else wrong", nothing, [](Job&) {}, 2, "t0.tif: page 1: unreadable pixels"},
      {"output folder missing", nothing, [](Job& j) { j.outputs[2] = "nodir/out1.tif"; }, 3,
       "nodir/out1.tif: cannot create"},
      {"a stack to PNG", nothing, [](Job& j) { j.outputs[1] = "out0.png"; }, 1,
       "out0.png: a PNG holds one frame, the stack has 3"},
      {"--output-type with a PNG", nothing,
       [](Job& j) {
         j.outputs[1] = "out0.png";
         j.knots.insert(j.knots.end(), {"--output-type", "float32"});
       },
       1, "out0.png: a PNG holds 8 or 16-bit levels"},
      {"knot file too short", [](const TempDir& d) { write_text(d / "k2.txt", "0\n19\n"); },
       [](Job& j) { j.knots[1] = "k2.txt"; }, 2, "k2.txt: 2 knots, but the field has 3 knot rows"},
      {"spacing short of the frame", nothing, [](Job& j) { j.knots = {"--spacing", "5"}; }, 2,
       "--spacing 5: the field's 3 knot rows end at row 10"},
      {"field of 4 pages for 3 pairs",
       [](const TempDir& d) {
         symwarp_cli::write_float_tiff(d / "f4.tif", stack_of(4, kGridH, kGridW, 5, 0, 1));
       },
       [](Job& j) { j.field = "f4.tif"; }, 2, "f4.tif: 4 pages, need 2 or 6 (for each pair)"},
      {"field of uint16",
       [](const TempDir& d) {
         write_typed_tiff(d / "fi.tif", levels_stack(2, 1, kGridH, kGridW, 5, 0, 9, true), 16,
                          SAMPLEFORMAT_UINT, false);
       },
       [](Job& j) { j.field = "fi.tif"; }, 2, "fi.tif: uint16 samples; a field holds float32"},
      {"NaN in the field",
       [](const TempDir& d) {
         ImageStack field = stack_of(6, kGridH, kGridW, 3, -3, 3);
         // Plane 5 is the last of six: 5 = 2 * 2 + 1, the column component of the third pair,
         // which the message counts from 1 as page 6 and pair 3.
         field.plane(5)[7] = kNaN;
         symwarp_cli::write_float_tiff(d / "fn.tif", field);
       },
       [](Job& j) { j.field = "fn.tif"; }, 2, "fn.tif: page 6 (column component of pair 3)"},
      {"stacks differ in length", [](const TempDir& d) { write_undecodable_stack(d / "t2.tif", 2); },
       [](Job& j) { j.frames[1] = "t2.tif"; }, 2,
       "stacks differ in length: t0.tif has 3 pages, t2.tif has 2 pages"},
      {"a page of another type",
       [](const TempDir& d) {
         write_undecodable_stack(d / "mixed.tif", 3);
         // Mode a appends, so this page becomes the fourth after the three of uint16.
         TIFF* tif = TIFFOpen((d / "mixed.tif").c_str(), "a");
         const ImageStack page = levels_stack(1, 1, kH, kW, 5, 0, 9, true);
         // Converts each float to a byte; the levels are whole numbers from 0 to 9, so nothing is
         // lost.
         std::vector<uint8_t> bytes(page.pixels.begin(), page.pixels.end());
         TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kW);
         TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kH);
         TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
         TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
         TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kH);
         TIFFWriteEncodedStrip(tif, 0, bytes.data(), static_cast<tmsize_t>(bytes.size()));
         TIFFClose(tif);
       },
       [](Job& j) { j.frames[1] = "mixed.tif"; }, 2, "mixed.tif: page 4 holds uint8, page 1 uint16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_good_inputs(dir);
    // Six field pages suit the three pairs of the stacks, so the field passes its checks unless a
    // row replaces it.
    symwarp_cli::write_float_tiff(dir / "field.tif", stack_of(6, kGridH, kGridW, 3, -3, 3));
    write_undecodable_stack(dir / "t0.tif", 3);
    write_undecodable_stack(dir / "t1.tif", 3);
    c.prepare(dir);
    const auto before = snapshot(dir.path());
    // The frames are set before the row's own change, so that a row can still replace one of them.
    const RunResult run = run_tool(dir.path(), job_with([&](Job& j) {
                                     j.frames = {"t0.tif", "t1.tif"};
                                     c.change(j);
                                   }));
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

// A page too large for the memory the run may take: exit 4 and a line that
// names what could not be held, before any pixel is read.
TEST(WarpCommand, MemoryRunningOutNamesWhatCouldNotBeHeld) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer cannot start under a memory limit";
  TempDir dir;
  write_good_inputs(dir);
  // One 16 x 16 strip, its header then widened to 30000 x 30000: sound
  // headers for a page of 3.4 GiB as float.
  for (const char* name : {"huge0.tif", "huge1.tif"}) {
    // Its pixels are of no interest: the run is expected to stop before it reads them.
    const ImageStack small = levels_stack(1, 1, 16, 16, 5, 0, 9, true);
    write_typed_tiff(dir / name, small, 8, SAMPLEFORMAT_UINT, false);
    std::fstream file(dir / name, std::ios::in | std::ios::out | std::ios::binary);
    uint32_t ifd = 0;
    uint16_t entries = 0;
    // In a classic TIFF, bytes 4 to 7 hold the offset of the first directory. The numbers are read
    // straight into memory, which works because libtiff writes in the machine's byte order unless
    // told otherwise.
    file.seekg(4);
    file.read(reinterpret_cast<char*>(&ifd), 4);
    file.seekg(ifd);
    file.read(reinterpret_cast<char*>(&entries), 2);
    for (uint16_t e = 0; e < entries; ++e) {
      uint16_t tag = 0, type = 0;
      // A directory starts with a 2-byte entry count, followed by entries of 12 bytes: tag (2),
      // type (2), count (4) and value (4). Entry 3 therefore begins at ifd + 2 + 36.
      file.seekg(ifd + 2 + 12 * e);
      file.read(reinterpret_cast<char*>(&tag), 2);
      file.read(reinterpret_cast<char*>(&type), 2);
      if (tag != TIFFTAG_IMAGEWIDTH && tag != TIFFTAG_IMAGELENGTH) continue;
      // Moves to the value, 8 bytes into the entry.
      file.seekp(ifd + 2 + 12 * e + 8);
      const uint32_t side = 30000;
      // A value of type SHORT fills the first 2 bytes of its field and a LONG all 4. 30000 fits in
      // 16 bits, so on a little-endian machine the first two bytes of side are the right ones.
      file.write(reinterpret_cast<const char*>(&side), type == TIFF_SHORT ? 2 : 4);
    }
  }
  // The knots reach the last row and column of the widened page and pass the tool's checks, so
  // that memory is the first thing to fail.
  write_text(dir / "ky.txt", knot_text({0, 9000, 29999}));
  write_text(dir / "kx.txt", knot_text({0, 9000, 20000, 29999}));
  // The limit is 1 GiB of address space. One page as float takes 30000 * 30000 * 4 bytes, or
  // 3433.2 MiB, which the message gives as 3434.
  const RunResult run = run_tool(dir.path(), job_with([](Job& j) {
                                   j.frames = {"huge0.tif", "huge1.tif"};
                                 }),
                                 size_t{1} << 30);
  EXPECT_EQ(run.exit_code, 4) << run.err;
  EXPECT_EQ(run.err,
            "symwarp: out of memory: cannot hold a window of 1 page of huge0.tif (30000 x 30000 x "
            "1 channel) (3434 MiB)\n");
  EXPECT_FALSE(fs::exists(dir / "out0.tif"));
}

// Interrupted while it writes, the tool removes its temporary files, says
// so in one line and ends by the signal.
TEST(WarpCommand, InterruptedRunLeavesNothing) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    write_good_inputs(dir);
    // Constant pages compress to almost nothing, so a long stack is cheap to
    // write here; the tool still decodes, warps and writes every page.
    constexpr int32_t kPages = 2000, kSide = 256;
    // lo and hi are both 0, so the page is constant.
    const ImageStack page = stack_of(1, kSide, kSide, 0, 0, 0);
    for (const char* name : {"frame0.tif", "frame1.tif"})
      write_typed_tiff(dir / name, page, 8, SAMPLEFORMAT_UINT, false, COMPRESSION_ADOBE_DEFLATE,
                       kPages);
    write_text(dir / "ky.txt", knot_text({0, 100, 255}));
    write_text(dir / "kx.txt", knot_text({0, 50, 150, 255}));
    // The expected state after the interrupt: the inputs and nothing else, neither a finished
    // output nor a temporary one.
    const auto before = snapshot(dir.path());

    // A ToolRun of its own and not run_tool, because the test needs the process number while the
    // tool is still working.
    ToolRun tool(dir.path(), job_with([](Job&) {}));
    // Signal once the first output has pages in it.
    bool writing = false;
    // Looks up to 20000 times with a pause of a millisecond, so it gives up after roughly 20
    // seconds.
    for (int i = 0; i < 20000 && !writing; ++i) {
      for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        std::error_code error;
        // A StagedFile writes under a dot, the final name, another dot and six generated
        // characters, so the prefix is known and the ending is not. A size above 4096 bytes means
        // that more than a file header has been written.
        if (name.rfind(".out0.tif.", 0) == 0 && fs::file_size(entry.path(), error) > 4096)
          writing = true;
      }
      if (!writing) usleep(1000);
    }
    // Guards the rest of the test: a signal sent before any output was written would not show that
    // a partly written file is cleaned up.
    ASSERT_TRUE(writing);
    kill(tool.pid(), sig);
    const RunResult run = tool.wait();
    // The tool ends by the signal itself, which RunResult turns into 128 plus its number: 130 for
    // SIGINT and 143 for SIGTERM.
    EXPECT_EQ(run.exit_code, 128 + sig) << run.err;
    EXPECT_EQ(run.err, "symwarp: interrupted\n");
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

// ------------------------------------------------------------------ demo

double number_after(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  // atof skips the blanks after the label and stops at the first character that is not part of the
  // number. A missing label gives -1, which cannot pass the check that the figure before warping
  // is above 0.05.
  return at == std::string::npos ? -1.0 : std::atof(text.c_str() + at + label.size());
}

TEST(DemoCommand, WritesThePictureAndAlignsTheFrames) {
  TempDir dir;
  // Neither pics nor pics/demo exists yet, so the tool has to create both levels.
  const RunResult run = run_tool(dir.path(), {"demo", "--out", "pics/demo"});
  ASSERT_EQ(run.exit_code, 0) << run.err;

  png_image picture{};
  picture.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&picture, (dir / "pics/demo/demo.png").c_str()));
  EXPECT_GT(picture.width, 512u);
  png_image_free(&picture);

  // The midpoint warp must bring the two frames far closer together.
  const double before = number_after(run.out, "before warping");
  // The frames must differ noticeably to begin with, or a tenfold improvement would say little.
  EXPECT_GT(before, 0.05);
  EXPECT_LT(number_after(run.out, "after, cubic"), before / 10) << run.out;
  EXPECT_LT(number_after(run.out, "after, Lanczos-3"), before / 10) << run.out;

  // The inputs it leaves are a valid job for `symwarp warp`.
  const std::string d = "pics/demo/";
  // Runs from the same directory, so the relative names lead to the files the demo wrote. Exit
  // code 0 means that the demo's frames, field and knots passed the checks of the warp command
  // together.
  const RunResult warp = run_tool(dir.path(), {"warp", d + "frame0.tif", d + "frame1.tif",
                                               "--field", d + "field.tif", "--knots-y",
                                               d + "knots_y.txt", "--knots-x", d + "knots_x.txt",
                                               "-o", "w0.tif", "w1.tif"});
  EXPECT_EQ(warp.exit_code, 0) << warp.err;
}

}  // namespace
