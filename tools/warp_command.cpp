// SPDX-License-Identifier: Apache-2.0
#include "warp_command.h"

#include <algorithm>
#include <array>
#include <climits>
#include <filesystem>
#include <future>
#include <system_error>
#include <utility>
#include <vector>

#include "cli_error.h"
#include "image_io.h"
#include "knots.h"
#include "progress.h"
#include "staged_file.h"
#include "symwarp.h"
#include "symwarp_ext.h"
#include "thread_policy.h"
#include "value_checks.h"

namespace symwarp_cli {
namespace {

namespace fs = std::filesystem;

std::string pages_text(int64_t n) { return std::to_string(n) + (n == 1 ? " page" : " pages"); }

std::string channels_text(int32_t n) {
  return std::to_string(n) + (n == 1 ? " channel" : " channels");
}

std::string size_text(const StackLayout& s) {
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
  for (const std::string* out : {&o.out0, &o.out1}) {
    const OutputFormat format = output_format(*out);
    if (format == OutputFormat::kNone)
      throw usage_error(*out + ": unknown output format; name it .tif, .tiff or .png");
    if (format == OutputFormat::kPng && o.output_type)
      throw usage_error(*out + ": a PNG holds 8 or 16-bit levels; --output-type " +
                        sample_type_name(*o.output_type) + " needs a .tif");
  }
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

void check_frames_agree(const WarpOptions& o, const StackLayout& f0, const StackLayout& f1) {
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
}

// What the frames' layout allows of the outputs; a frame goes to its own output.
void check_output_layout(const StackLayout& frame, const std::string& frame_path,
                         const std::string& out) {
  if (output_format(out) != OutputFormat::kPng) return;
  if (frame.pages > 1)
    throw usage_error(out + ": a PNG holds one frame, the stack has " +
                      std::to_string(frame.pages) + "; write a .tif");
  if (frame.channels > 4)
    throw usage_error(out + ": a PNG holds 1 to 4 channels, " + frame_path + " has " +
                      std::to_string(frame.channels) + "; write a .tif");
}

// The sample type of a frame's TIFF output: its own unless asked otherwise;
// PNG levels are read as fractions 0..1, which only float keeps.
SampleType tiff_output_type(const WarpOptions& o, const StackLayout& frame) {
  if (o.output_type) return *o.output_type;
  return frame.from_png ? SampleType::kFloat32 : frame.sample_type;
}

const char kFieldRecipe[] = " (docs/cli.md shows how to write one with tifffile)";

// A field file holds pages of one component each (row, column, row, ...)
// or pages of two samples each (row, column); either way its planes
// alternate, a pair of planes for each frame pair or one pair for all.
// Returns whether the one pair is shared.
bool check_field_layout(const StackLayout& file, int32_t pairs, const std::string& path) {
  if (file.sample_type != SampleType::kFloat32 && file.sample_type != SampleType::kFloat64)
    throw input_error(path + ": " + sample_type_name(file.sample_type) +
                      " samples; a field holds float32 (or float64) displacements in pixels");
  if (file.channels > 2)
    throw input_error(path + ": " + std::to_string(file.channels) +
                      " samples per pixel; a field has 1 (a page per component) or 2 (row, "
                      "column)" + kFieldRecipe);
  const int64_t planes = file.planes();
  if (planes != 2 && planes != 2 * static_cast<int64_t>(pairs)) {
    const std::string unit = file.channels == 1 ? " page" : " two-sample page";
    const int64_t per_pair = file.channels == 1 ? 2 : 1;
    throw input_error(path + ": " + std::to_string(file.pages) + unit +
                      (file.pages == 1 ? "" : "s") + ", need " + std::to_string(per_pair) +
                      (pairs > 1 ? " or " + std::to_string(per_pair * pairs) + " (for each pair)"
                                 : " (row and column components)") +
                      kFieldRecipe);
  }
  return planes == 2;
}

// Knot lists for both axes, from the files or from --spacing.
std::pair<std::vector<float>, std::vector<float>> knots_for(const WarpOptions& o,
                                                            const StackLayout& field,
                                                            const StackLayout& frames) {
  if (!o.spacing)
    return {read_knot_file(o.knots_y, field.height, "row", o.check),
            read_knot_file(o.knots_x, field.width, "column", o.check)};
  std::pair<std::vector<float>, std::vector<float>> knots = {
      knots_from_spacing(*o.spacing, field.height, frames.height, "row"),
      knots_from_spacing(*o.spacing, field.width, frames.width, "column")};
  if (o.check)
    for (const std::vector<float>* axis : {&knots.first, &knots.second})
      check_knot_values(*axis, [&](size_t i) {
        return "--spacing " + number_text(*o.spacing) + ", knot " + std::to_string(i);
      });
  return knots;
}

// Floats per frame array in one window: big enough that one batch call
// keeps every thread busy and its start is a small part of the work, small
// enough that the windows in flight stay far below a stack.
constexpr size_t kWindowFloats = size_t{1} << 21;

// Pages per window, within the batch call's 32-bit limits: at most
// INT32_MAX rows, and with a field per item at most INT32_MAX floats before
// the last item's field.
int32_t pages_per_window(const StackLayout& frames, const StackLayout& field, bool shared) {
  const int64_t channels = frames.channels;
  int64_t pages = std::clamp<int64_t>(static_cast<int64_t>(kWindowFloats / frames.page_floats()),
                                      1, frames.pages);
  pages = std::min<int64_t>(pages, INT32_MAX / (channels * frames.height));
  if (!shared) {
    const int64_t field_size = static_cast<int64_t>(field.plane_size());
    pages = std::min<int64_t>(pages, (INT32_MAX / field_size + 1) / channels);
  }
  if (pages < 1)
    throw input_error("a page of " + std::to_string(frames.channels) + " channels of " +
                      size_text(frames) + " is more than one library call can take");
  return static_cast<int32_t>(pages);
}

std::string mib_text(size_t floats) {
  return std::to_string((floats * sizeof(float) + (size_t{1} << 20) - 1) >> 20) + " MiB";
}

std::vector<float> floats_for(size_t count, const std::string& what) {
  try {
    return std::vector<float>(count);
  } catch (const std::exception&) {  // bad_alloc or length_error
    throw memory_error(what + " (" + mib_text(count) + ")");
  }
}

// The displacements of a field file in the batch call's layout: a row and
// a column component for each channel plane of the frames (a pair's field
// repeated for each of its channels), or one pair for every plane when the
// file holds one. Read window by window when there is a pair per frame pair.
class FieldSource {
 public:
  FieldSource(const std::string& path, StackReader& reader, bool shared, int32_t channels,
              bool check)
      : path_(path), layout_(reader.layout()), shared_(shared), channels_(channels),
        reader_(reader) {
    if (check && !shared) check_every_pair();
    if (shared) {
      std::vector<float> planes = floats_for(2 * plane_size(), "the field of " + path);
      reader_.read_pages(layout_.pages, planes.data());
      if (check) check_field_values(layout_, planes.data(), 0, 2, path);
      shared_y_.assign(planes.begin(), planes.begin() + plane_size());
      shared_x_.assign(planes.begin() + plane_size(), planes.end());
    }
  }

  bool shared() const { return shared_; }
  int32_t grid_h() const { return layout_.height; }
  int32_t grid_w() const { return layout_.width; }
  size_t plane_size() const { return layout_.plane_size(); }
  int32_t pages_per_pair() const { return 2 / layout_.channels; }
  const float* shared_y() const { return shared_y_.data(); }
  const float* shared_x() const { return shared_x_.data(); }

  // The next `pairs` pairs' planes, into `planes` (2 x pairs planes), then
  // as the items of a batch call into disp_y and disp_x.
  void next(int32_t pairs, float* planes, float* disp_y, float* disp_x) {
    reader_.read_pages(pairs * pages_per_pair(), planes);
    const size_t n = plane_size();
    for (int32_t pair = 0; pair < pairs; ++pair)
      for (int32_t c = 0; c < channels_; ++c) {
        const size_t item = static_cast<size_t>(pair) * channels_ + c;
        std::copy_n(planes + n * (2 * pair), n, disp_y + n * item);
        std::copy_n(planes + n * (2 * pair + 1), n, disp_x + n * item);
      }
  }

 private:
  // One pass over the whole file before any frame is read, so that a bad
  // value is refused before the work, not at its pair.
  void check_every_pair() {
    StackReader pass(path_);
    const int32_t pairs = static_cast<int32_t>(layout_.planes() / 2);
    const int32_t step =
        static_cast<int32_t>(std::clamp<size_t>(kWindowFloats / (2 * plane_size()), 1, pairs));
    std::vector<float> planes =
        floats_for(2 * plane_size() * step, "a window of " + std::to_string(step) +
                                                " pairs of the field " + path_);
    for (int32_t first = 0; first < pairs; first += step) {
      const int32_t count = std::min(step, pairs - first);
      pass.read_pages(count * pages_per_pair(), planes.data());
      check_field_values(layout_, planes.data(), 2 * static_cast<int64_t>(first), 2 * count,
                         path_);
    }
  }

  std::string path_;
  StackLayout layout_;
  bool shared_;
  int32_t channels_;
  StackReader& reader_;
  std::vector<float> shared_y_, shared_x_;
};

// The buffers of one window of pages.
struct Window {
  std::vector<float> src0, src1, dst0, dst1;
  std::vector<float> field_planes, disp_y, disp_x;  // only with a field per pair
};

// Everything a run needs once its inputs have been checked.
struct Job {
  StackReader& in0;
  StackReader& in1;
  FieldSource& field;
  const std::vector<float>& knots_y;
  const std::vector<float>& knots_x;
  bool lanczos;
  int border;
  float time;
  ThreadPolicy& threads;
  StackWriter& out0;
  StackWriter& out1;
  int32_t pages_per_window;
};

Window allocate_window(const Job& job, const std::string& frame0) {
  const StackLayout& f = job.in0.layout();
  const size_t floats = f.page_floats() * job.pages_per_window;
  const std::string what = "a window of " + pages_text(job.pages_per_window) + " of " + frame0 +
                           " (" + size_text(f) + " x " + channels_text(f.channels) + ")";
  Window w;
  for (std::vector<float>* array : {&w.src0, &w.src1, &w.dst0, &w.dst1})
    *array = floats_for(floats, what);
  if (!job.field.shared()) {
    const size_t n = job.field.plane_size();
    const std::string field_what = "the field of " + what;
    w.field_planes = floats_for(2 * n * job.pages_per_window, field_what);
    w.disp_y = floats_for(n * job.pages_per_window * f.channels, field_what);
    w.disp_x = floats_for(n * job.pages_per_window * f.channels, field_what);
  }
  return w;
}

void read_window(Job& job, Window& w, int32_t pages) {
  job.in0.read_pages(pages, w.src0.data());
  job.in1.read_pages(pages, w.src1.data());
  if (!job.field.shared())
    job.field.next(pages, w.field_planes.data(), w.disp_y.data(), w.disp_x.data());
}

// Every channel of every pair is one batch item, with its pair's field.
// The two library functions take the zero border and the midpoint; the
// extension library the other borders and times.
void warp_window(const Job& job, Window& w, int32_t pages) {
  const StackLayout& f = job.in0.layout();
  const bool shared = job.field.shared();
  const int32_t items = pages * f.channels;
  job.threads.apply(static_cast<int64_t>(items) * f.height * f.width * (job.lanczos ? 2 : 1));
  const float* disp_y = shared ? job.field.shared_y() : w.disp_y.data();
  const float* disp_x = shared ? job.field.shared_x() : w.disp_x.data();
  const int32_t status =
      job.border == SYMWARP_BORDER_ZEROS && job.time == 0.5f
          ? fused_symmetric_warp_batch(w.src0.data(), w.src1.data(), w.dst0.data(),
                                       w.dst1.data(), disp_y, disp_x, items, f.height, f.width,
                                       job.field.grid_h(), job.field.grid_w(),
                                       job.knots_y.data(), job.knots_x.data(),
                                       job.lanczos ? 1 : 0, shared ? 1 : 0)
          : symwarp_ext_warp_batch(w.src0.data(), w.src1.data(), w.dst0.data(), w.dst1.data(),
                                   disp_y, disp_x, items, f.height, f.width, job.field.grid_h(),
                                   job.field.grid_w(), job.knots_y.data(), job.knots_x.data(),
                                   job.lanczos ? 1 : 0, shared ? 1 : 0, job.border, job.time);
  if (status != SYMWARP_OK) throw CliError(kExitWarpFailed, "the warp failed");
}

void write_window(Job& job, const Window& w, int32_t pages) {
  job.out0.write_pages(w.dst0.data(), pages);
  job.out1.write_pages(w.dst1.data(), pages);
}

// Reads, warps and writes window after window: the next window is read
// and the last one written while the current one is warped, on threads of
// their own, so the disks and the cores work at once. Two sets of buffers
// take turns; each stage uses a set only after the stage before it let go.
void warp_stack(Job& job, const std::string& frame0) {
  const int32_t pages = job.in0.layout().pages;
  const int32_t windows = (pages + job.pages_per_window - 1) / job.pages_per_window;
  std::array<Window, 2> sets;
  sets[0] = allocate_window(job, frame0);
  if (windows > 1) sets[1] = allocate_window(job, frame0);
  auto pages_in = [&](int32_t k) {
    return std::min(job.pages_per_window, pages - k * job.pages_per_window);
  };
  auto read = [&](int32_t k) {
    return std::async(std::launch::async, read_window, std::ref(job), std::ref(sets[k % 2]),
                      pages_in(k));
  };
  ProgressBar progress(pages);
  std::future<void> reading = read(0), writing;
  for (int32_t k = 0; k < windows; ++k) {
    reading.get();
    if (k + 1 < windows) reading = read(k + 1);
    warp_window(job, sets[k % 2], pages_in(k));
    if (writing.valid()) writing.get();
    writing = std::async(std::launch::async, write_window, std::ref(job), std::cref(sets[k % 2]),
                         pages_in(k));
    progress.update(static_cast<int64_t>(k) * job.pages_per_window + pages_in(k));
  }
  writing.get();
}

}  // namespace

void run_warp(const WarpOptions& o) {
  // Everything the names and the headers decide comes first, before any pixel.
  check_output_names(o);
  StackReader in0(o.frame0), in1(o.frame1);
  const StackLayout& f0 = in0.layout();
  const StackLayout& f1 = in1.layout();
  check_frames_agree(o, f0, f1);
  check_output_layout(f0, o.frame0, o.out0);
  check_output_layout(f1, o.frame1, o.out1);
  StackReader field_reader(o.field);
  const StackLayout& field_layout = field_reader.layout();
  const bool shared = check_field_layout(field_layout, f0.pages, o.field);
  const auto [knots_y, knots_x] = knots_for(o, field_layout, f0);
  const int32_t window = pages_per_window(f0, field_layout, shared);

  // A place for each output, before the work.
  StagedFile staged0(o.out0), staged1(o.out1);
  StackWriter out0(staged0.temp_path(), o.out0, output_format(o.out0), f0,
                   tiff_output_type(o, f0));
  StackWriter out1(staged1.temp_path(), o.out1, output_format(o.out1), f1,
                   tiff_output_type(o, f1));

  FieldSource field(o.field, field_reader, shared, f0.channels, o.check);
  ThreadPolicy threads(o.threads);
  Job job{in0, in1, field, knots_y, knots_x, o.lanczos, o.border, o.time, threads,
          out0, out1, window};
  warp_stack(job, o.frame0);
  out0.finish();
  out1.finish();
  commit_together(staged0, staged1);
}

}  // namespace symwarp_cli
