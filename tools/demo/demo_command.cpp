// SPDX-License-Identifier: Apache-2.0
#include "demo/demo_command.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <omp.h>

#include "cli_error.h"
#include "demo/picture.h"
#include "demo/scene.h"
#include "image_io.h"
#include "staged_file.h"
#include "symwarp.h"

namespace symwarp_cli {
namespace {

using Clock = std::chrono::steady_clock;

// Pixels this close to the border see the zero outside the frame.
constexpr int32_t kMargin = 16;

// The clock is steady, so a change of the system time during a run cannot distort the result.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Root mean square of a - b over the pixels at least kMargin away from every edge. For a 512 x 512
// frame that is 480 x 480, or 230400 pixels. Both dimensions must exceed 2 * kMargin, or there is
// nothing to average and the division is 0 / 0.
double rms_inside_margin(const std::vector<float>& a, const std::vector<float>& b,
                         int32_t height, int32_t width) {
  double sum = 0.0;
  int64_t count = 0;
  for (int32_t r = kMargin; r < height - kMargin; ++r)
    for (int32_t c = kMargin; c < width - kMargin; ++c, ++count) {
      const double d = static_cast<double>(a[r * width + c]) - b[r * width + c];
      sum += d * d;
    }
  return std::sqrt(sum / static_cast<double>(count));
}

// Warps the scene's pair; returns the best time of a few runs in seconds.
double warp_scene(const DemoScene& scene, bool lanczos, DemoWarp* result) {
  // The library writes through raw pointers, so the outputs need their full size before the call.
  result->out0.resize(scene.frame0.size());
  result->out1.resize(scene.frame1.size());
  // Larger than any real run, so the first run replaces it.
  double best = 1e30;
  for (int run = 0; run < 5; ++run) {
    // Only the library call lies between the two clock readings. Each run writes the same buffers
    // again, and taking the minimum drops runs slowed by other work on the machine.
    const Clock::time_point start = Clock::now();
    const int32_t status = fused_symmetric_warp(
        scene.frame0.data(), scene.frame1.data(), result->out0.data(), result->out1.data(),
        scene.disp_y.data(), scene.disp_x.data(), scene.height, scene.width, scene.grid_h(),
        scene.grid_w(), scene.knots_y.data(), scene.knots_x.data(), lanczos ? 1 : 0);
    if (status != SYMWARP_OK) throw CliError(kExitWarpFailed, "the demo warp failed");
    best = std::min(best, seconds_since(start));
  }
  // Measured as out1 - out0, the same way round and with the same margin as the figure for the raw
  // frames, so that the two can be compared.
  result->rms = rms_inside_margin(result->out1, result->out0, scene.height, scene.width);
  return best;
}

// Writes one number a line, the form that --knots-y and --knots-x read. Nine significant digits
// are enough for a float to be read back to the same value.
void write_knots(const std::string& path, const std::vector<float>& knots) {
  StagedFile file(path);
  FILE* out = std::fopen(file.temp_path().c_str(), "w");
  if (!out) throw output_error(path + ": cannot write");
  for (float k : knots) std::fprintf(out, "%.9g\n", k);
  // Output is buffered, so a full disk may show only when the file is closed. The commit must come
  // after this check.
  if (std::fclose(out) != 0) throw output_error(path + ": cannot write");
  file.commit();
}

void write_tiff(const std::string& path, ImageStack stack) {
  StagedFile file(path);
  write_float_tiff(file.temp_path(), stack);
  file.commit();
}

// Takes the pixels by value and moves them in: a caller passing a scene's vector hands over a copy
// and the scene stays intact. The vector must hold height * width samples.
ImageStack one_page(int32_t height, int32_t width, std::vector<float> pixels) {
  ImageStack stack;
  stack.height = height;
  stack.width = width;
  stack.pages = 1;
  stack.pixels = std::move(pixels);
  return stack;
}

// The inputs as files, so that `symwarp warp` can be tried on them.
void write_inputs(const std::string& dir, const DemoScene& scene) {
  write_tiff(dir + "/frame0.tif", one_page(scene.height, scene.width, scene.frame0));
  write_tiff(dir + "/frame1.tif", one_page(scene.height, scene.width, scene.frame1));
  // Builds the two-page layout that --field reads: the row component as page one, then the column
  // component appended as page two. The page count and the number of pixels have to grow together.
  ImageStack field = one_page(scene.grid_h(), scene.grid_w(), scene.disp_y);
  field.pages = 2;
  field.pixels.insert(field.pixels.end(), scene.disp_x.begin(), scene.disp_x.end());
  write_tiff(dir + "/field.tif", field);
  write_knots(dir + "/knots_y.txt", scene.knots_y);
  write_knots(dir + "/knots_x.txt", scene.knots_x);
}

// This executable's path, for a command line that can be pasted as it is.
std::string this_program() {
  // The overload with an error code does not throw, so where the link cannot be read the bare
  // program name is used instead.
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? "symwarp" : self.string();
}

}  // namespace

void run_demo(const DemoOptions& options) {
  const Clock::time_point start = Clock::now();
  const std::string& dir = options.out_dir;
  std::error_code error;
  // An existing directory is not an error, and the bool result is false in that case too, so only
  // the error code tells whether this failed.
  std::filesystem::create_directories(dir, error);
  if (error) throw output_error(dir + ": cannot create directory (" + error.message() + ")");

  const DemoScene scene = make_demo_scene();
  // The baseline for the "x lower" ratios printed below, which divide it by each sampler's
  // residual.
  const double rms_before = rms_inside_margin(scene.frame1, scene.frame0, scene.height,
                                              scene.width);
  DemoWarp cubic, lanczos;
  const double cubic_seconds = warp_scene(scene, false, &cubic);
  const double lanczos_seconds = warp_scene(scene, true, &lanczos);

  const std::string picture_path = dir + "/demo.png";
  {
    // The picture is encoded to the temporary path and committed only after the write returns; an
    // exception on the way skips the commit.
    const RgbImage picture = demo_picture(scene, rms_before, cubic, lanczos);
    StagedFile file(picture_path);
    write_rgb8_png(file.temp_path(), picture.rgb.data(), picture.height, picture.width);
    file.commit();
  }
  write_inputs(dir, scene);

  std::printf("symwarp demo: %d x %d frames, motion up to %.1f px, %d x %d uneven knots\n",
              scene.height, scene.width, scene.max_motion, scene.grid_h(), scene.grid_w());
  std::printf("RMS of frame 1 - frame 0, %d px from the border inwards:\n", kMargin);
  std::printf("  before warping    %.4f\n", rms_before);
  std::printf("  after, cubic      %.4f  (%4.0fx lower)  warp %.2f ms\n", cubic.rms,
              rms_before / cubic.rms, cubic_seconds * 1e3);
  std::printf("  after, Lanczos-3  %.4f  (%4.0fx lower)  warp %.2f ms\n", lanczos.rms,
              rms_before / lanczos.rms, lanczos_seconds * 1e3);
  std::printf("picture: %s\n", picture_path.c_str());
  // The file names are relative because the command first changes into the directory. The program
  // is given by the path from this_program, which still holds after the cd.
  std::printf("the inputs are there too; to warp them yourself:\n"
              "  cd %s && %s warp frame0.tif frame1.tif --field field.tif \\\n"
              "      --knots-y knots_y.txt --knots-x knots_x.txt -o warped0.tif warped1.tif\n",
              dir.c_str(), this_program().c_str());
  // The total covers the whole command, with scene, picture and files, and is not the sum of the
  // warp times.
  std::printf("done in %.2f s (warp times: best of 5 runs on %d threads)\n",
              seconds_since(start), omp_get_max_threads());
}

}  // namespace symwarp_cli
