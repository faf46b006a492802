#include "warp_command.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "cli_error.h"
#include "image_io.h"
#include "knots.h"
#include "progress.h"
#include "staged_file.h"
#include "symwarp.h"
#include "value_checks.h"

namespace symwarp_cli {
namespace {

namespace fs = std::filesystem;

std::string pages_text(int64_t n) { return std::to_string(n) + (n == 1 ? " page" : " pages"); }

std::string size_text(const ImageStack& s) {
  return std::to_string(s.height) + " x " + std::to_string(s.width);
}

// Same file by inode when both exist (links included), else by resolved path.
bool same_file(const std::string& a, const std::string& b) {
  std::error_code error;
  if (fs::equivalent(a, b, error)) return true;
  const fs::path pa = fs::weakly_canonical(fs::absolute(a), error);
  if (error) return false;
  const fs::path pb = fs::weakly_canonical(fs::absolute(b), error);
  return !error && pa == pb;
}

// Everything about the outputs that the names alone decide, before any input is read.
void check_output_names(const WarpOptions& o) {
  for (const std::string* out : {&o.out0, &o.out1})
    if (output_format(*out) == OutputFormat::kNone)
      throw usage_error(*out + ": unknown output format; name it .tif, .tiff or .png");
  std::vector<std::string> inputs = {o.frame0, o.frame1, o.field};
  if (!o.spacing) {
    inputs.push_back(o.knots_y);
    inputs.push_back(o.knots_x);
  }
  for (const std::string* out : {&o.out0, &o.out1}) {
    if (fs::is_directory(*out)) throw usage_error("output " + *out + " is a directory");
    for (const std::string& in : inputs)
      if (same_file(*out, in))
        throw usage_error("output " + *out + " is the input " + in + "; choose another name");
  }
  if (same_file(o.out0, o.out1))
    throw usage_error("the outputs " + o.out0 + " and " + o.out1 + " are the same file");
}

// What the frames' layout allows of the outputs; a frame goes to its own output.
void check_output_layout(const ImageStack& frame, const std::string& frame_path,
                         const std::string& out) {
  if (output_format(out) != OutputFormat::kPng) return;
  if (frame.pages > 1)
    throw usage_error(out + ": a PNG holds one frame, the stack has " +
                      std::to_string(frame.pages) + "; write a .tif");
  if (frame.channels > 4)
    throw usage_error(out + ": a PNG holds 1 to 4 channels, " + frame_path + " has " +
                      std::to_string(frame.channels) + "; write a .tif");
}

// The field as the batch call takes it: row and column components, each back
// to back, one per channel plane of the frames (a pair's field repeated for
// each of its channels), or one for every plane when shared.
struct Field {
  int32_t grid_h = 0, grid_w = 0;
  bool shared = true;  // one pair for every item of a stack
  std::vector<float> disp_y, disp_x;
};

const char kFieldRecipe[] = " (docs/cli.md shows how to write one with tifffile)";

// A field file holds pages of one component each (row, column, row, ...) or
// pages of two samples each (row, column); either way its planes alternate.
// `channels` is the frames' channel count.
Field split_field(const ImageStack& file, int32_t pairs, int32_t channels,
                  const std::string& path, bool check) {
  if (file.channels > 2)
    throw input_error(path + ": " + std::to_string(file.channels) +
                      " samples per pixel; a field has 1 (a page per component) or 2 (row, "
                      "column)" + kFieldRecipe);
  const int64_t planes = file.planes();
  const bool shared = planes == 2;
  if (!shared && planes != 2 * static_cast<int64_t>(pairs)) {
    const std::string unit = file.channels == 1 ? " page" : " two-sample page";
    const int64_t per_pair = file.channels == 1 ? 2 : 1;
    throw input_error(path + ": " + std::to_string(file.pages) + unit +
                      (file.pages == 1 ? "" : "s") + ", need " + std::to_string(per_pair) +
                      (pairs > 1 ? " or " + std::to_string(per_pair * pairs) + " (for each pair)"
                                 : " (row and column components)") +
                      kFieldRecipe);
  }
  if (check) check_field_values(file, path);
  Field field;
  field.grid_h = file.height;
  field.grid_w = file.width;
  field.shared = shared;
  const size_t n = file.plane_size();
  const int32_t copies = shared ? 1 : channels;
  for (int64_t p = 0; p < planes; p += 2)
    for (int32_t c = 0; c < copies; ++c) {
      field.disp_y.insert(field.disp_y.end(), file.plane(p), file.plane(p) + n);
      field.disp_x.insert(field.disp_x.end(), file.plane(p + 1), file.plane(p + 1) + n);
    }
  return field;
}

// Knot lists for both axes, from the files or from --spacing.
std::pair<std::vector<float>, std::vector<float>> knots_for(const WarpOptions& o,
                                                            const Field& field,
                                                            const ImageStack& frames) {
  if (!o.spacing)
    return {read_knot_file(o.knots_y, field.grid_h, "row", o.check),
            read_knot_file(o.knots_x, field.grid_w, "column", o.check)};
  std::pair<std::vector<float>, std::vector<float>> knots = {
      knots_from_spacing(*o.spacing, field.grid_h, frames.height, "row"),
      knots_from_spacing(*o.spacing, field.grid_w, frames.width, "column")};
  if (o.check)
    for (const std::vector<float>* axis : {&knots.first, &knots.second})
      check_knot_values(*axis, [&](size_t i) {
        return "--spacing " + number_text(*o.spacing) + ", knot " + std::to_string(i);
      });
  return knots;
}

// Pairs per library call: everything at once, unless a progress bar wants
// steps. Each item comes out the same however the stack is cut.
int32_t items_per_call(int32_t items, int32_t height, bool progress) {
  if (!progress) return items;
  const int64_t for_steps = (items + 99) / 100;           // about a hundred updates
  const int64_t for_threads = (1023 + height) / height;   // at least ~1024 rows per call
  return static_cast<int32_t>(std::min<int64_t>(items, std::max(for_steps, for_threads)));
}

// Every channel of every pair is one batch item, with its pair's field.
void warp_stack(const ImageStack& f0, const ImageStack& f1, const Field& field,
                const std::vector<float>& knots_y, const std::vector<float>& knots_x,
                bool lanczos, ImageStack* out0, ImageStack* out1) {
  const size_t field_size = static_cast<size_t>(field.grid_h) * field.grid_w;
  if (f0.planes() == 1) {
    const int32_t status = fused_symmetric_warp(
        f0.pixels.data(), f1.pixels.data(), out0->pixels.data(), out1->pixels.data(),
        field.disp_y.data(), field.disp_x.data(), f0.height, f0.width, field.grid_h,
        field.grid_w, knots_y.data(), knots_x.data(), lanczos ? 1 : 0);
    if (status != SYMWARP_OK) throw CliError(kExitWarpFailed, "the warp failed");
    return;
  }
  if (f0.planes() > INT32_MAX)
    throw input_error("the stack has " + std::to_string(f0.planes()) +
                      " channel planes, more than one call can take");
  ProgressBar progress(f0.pages);
  const int32_t step = items_per_call(f0.pages, f0.height, progress.enabled());
  for (int32_t first = 0; first < f0.pages; first += step) {
    const int32_t count = std::min(step, f0.pages - first);
    const int64_t first_plane = static_cast<int64_t>(first) * f0.channels;
    const size_t field_offset = field.shared ? 0 : field_size * first_plane;
    const int32_t status = fused_symmetric_warp_batch(
        f0.plane(first_plane), f1.plane(first_plane), out0->plane(first_plane),
        out1->plane(first_plane), field.disp_y.data() + field_offset,
        field.disp_x.data() + field_offset, count * f0.channels, f0.height, f0.width,
        field.grid_h, field.grid_w, knots_y.data(), knots_x.data(), lanczos ? 1 : 0,
        field.shared ? 1 : 0);
    if (status != SYMWARP_OK) throw CliError(kExitWarpFailed, "the warp failed");
    progress.update(first + count);
  }
}

// Writes the format that the final name asks for into the staged file;
// messages name the final file, not the hidden one.
void write_output(StagedFile& staged, const std::string& name, const ImageStack& stack) {
  const std::string& temp = staged.temp_path();
  try {
    if (output_format(name) == OutputFormat::kPng)
      write_png(temp, stack);
    else
      write_float_tiff(temp, stack);
  } catch (const CliError& e) {
    std::string reason = e.what();
    if (reason.rfind(temp + ": ", 0) == 0) reason.erase(0, temp.size() + 2);
    throw output_error(name + ": " + reason);
  }
}

// Room for the warped pixels of `s`, with its layout, to be written alike.
ImageStack same_shape(const ImageStack& s) {
  ImageStack shape;
  shape.height = s.height;
  shape.width = s.width;
  shape.pages = s.pages;
  shape.channels = s.channels;
  shape.sample_type = s.sample_type;
  shape.separate_planes = s.separate_planes;
  shape.photometric = s.photometric;
  shape.extra_samples = s.extra_samples;
  shape.pixels.resize(s.pixels.size());
  return shape;
}

std::string channels_text(int32_t n) {
  return std::to_string(n) + (n == 1 ? " channel" : " channels");
}

}  // namespace

void run_warp(const WarpOptions& o) {
  check_output_names(o);
  const ImageStack f0 = read_image(o.frame0);
  const ImageStack f1 = read_image(o.frame1);
  if (f0.height != f1.height || f0.width != f1.width)
    throw input_error("frames differ in size: " + o.frame0 + " is " + size_text(f0) + ", " +
                      o.frame1 + " is " + size_text(f1));
  if (f0.pages != f1.pages)
    throw input_error("stacks differ in length: " + o.frame0 + " has " + pages_text(f0.pages) +
                      ", " + o.frame1 + " has " + pages_text(f1.pages));
  if (f0.channels != f1.channels)
    throw input_error("frames differ in channels: " + o.frame0 + " has " +
                      channels_text(f0.channels) + ", " + o.frame1 + " has " +
                      channels_text(f1.channels));
  check_output_layout(f0, o.frame0, o.out0);
  check_output_layout(f1, o.frame1, o.out1);
  const Field field = split_field(read_image(o.field), f0.pages, f0.channels, o.field, o.check);
  const auto [knots_y, knots_x] = knots_for(o, field, f0);

  // Staged before the warp, so that an unwritable place fails early.
  StagedFile staged0(o.out0), staged1(o.out1);
  ImageStack out0 = same_shape(f0), out1 = same_shape(f1);
  warp_stack(f0, f1, field, knots_y, knots_x, o.lanczos, &out0, &out1);
  write_output(staged0, o.out0, out0);
  write_output(staged1, o.out1, out1);
  staged0.commit();
  staged1.commit();
}

}  // namespace symwarp_cli
