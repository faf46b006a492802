// SPDX-License-Identifier: Apache-2.0
#include "args.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "cli_error.h"
#include "symwarp_ext.h"

namespace symwarp_cli {
namespace {

// Walks the arguments; an option's value is either glued on with '='
// ("--field=f.tif") or the next argument.
class ArgCursor {
 public:
  // Only a reference to the vector is kept, so the vector must outlive the cursor.
  // parse_command_line therefore passes a named local and not a temporary.
  explicit ArgCursor(const std::vector<std::string>& args) : args_(args) {}

  bool done() const { return next_ == args_.size(); }
  // Has no bounds check of its own, so a caller must have seen done() return false first.
  std::string next() { return args_[next_++]; }

  // Takes a glued value as it stands, even when it is empty; set_once refuses the empty one later.
  // Otherwise the following argument is consumed whatever it looks like, so a value may start with
  // a dash: "--time -1" hands "-1" to parse_time, which rejects it.
  std::string value_of(const std::string& option, const std::optional<std::string>& glued) {
    if (glued) return *glued;
    if (done()) throw usage_error(option + " needs a value");
    return next();
  }

 private:
  const std::vector<std::string>& args_;
  size_t next_ = 0;
};

// An empty slot means "not given yet". That works because empty values are refused here, so a
// filled slot is proof that the option was seen. The slot must therefore start out empty and must
// not hold a default.
void set_once(std::string* slot, const std::string& option, const std::string& value) {
  if (!slot->empty()) throw usage_error(option + " is given twice");
  if (value.empty()) throw usage_error(option + " needs a non-empty value");
  *slot = value;
}

// Writing the test as !(spacing > 0.0) refuses NaN as well as zero and negatives. Text after the
// number is caught by *end, so "16px" fails at the 'p', and empty text needs its own test because
// strtod then stops at the terminator just as it does after a good number.
double parse_spacing(const std::string& text) {
  char* end = nullptr;
  const double spacing = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(spacing) || !(spacing > 0.0))
    throw usage_error("--spacing needs a positive number, got \"" + text + "\"");
  return spacing;
}

bool is_help(const std::string& arg) { return arg == "-h" || arg == "--help"; }

// What `warp` collects while it reads its options; the checks that need
// them all run at the end.
struct WarpParse {
  // Options that are plain text, and the two flags, go straight in here while the loop runs.
  WarpOptions options;
  std::vector<std::string> frames;
  // Kept as text until the loop is over, where empty still means "not given" and a conversion runs
  // only for what was given. An effect of this is that missing arguments are reported before
  // malformed values.
  std::string spacing, output_type, threads, border, time;
};

// One option of `warp`: its name, whether it takes a value, and what it does
// with it. A new option is one more row.
struct WarpOption {
  const char* name;
  bool takes_value;
  // A plain function pointer, so a row's lambda cannot capture anything; all it may change has to
  // be reached through p.
  void (*apply)(WarpParse& p, const std::string& name, const std::string& value);
};

// Value rows go through set_once and so reject a repeat, while the two flags just set a bool and
// may be repeated without effect. "-o" and "--" are absent because parse_warp handles them before
// it searches this table: "-o" takes two values, which a row cannot express. A new option that
// needs conversion also needs a text field in WarpParse and a line at the end of parse_warp.
const WarpOption kWarpOptions[] = {
    {"--field", true,
     [](WarpParse& p, const std::string& n, const std::string& v) { set_once(&p.options.field, n, v); }},
    {"--spacing", true,
     [](WarpParse& p, const std::string& n, const std::string& v) { set_once(&p.spacing, n, v); }},
    {"--knots-y", true,
     [](WarpParse& p, const std::string& n, const std::string& v) { set_once(&p.options.knots_y, n, v); }},
    {"--knots-x", true,
     [](WarpParse& p, const std::string& n, const std::string& v) { set_once(&p.options.knots_x, n, v); }},
    {"--output-type", true,
     [](WarpParse& p, const std::string& n, const std::string& v) { set_once(&p.output_type, n, v); }},
    {"--threads", true,
     [](WarpParse& p, const std::string& n, const std::string& v) { set_once(&p.threads, n, v); }},
    {"--border", true,
     [](WarpParse& p, const std::string& n, const std::string& v) { set_once(&p.border, n, v); }},
    {"--time", true,
     [](WarpParse& p, const std::string& n, const std::string& v) { set_once(&p.time, n, v); }},
    {"--lanczos", false,
     [](WarpParse& p, const std::string&, const std::string&) { p.options.lanczos = true; }},
    {"--no-check", false,
     [](WarpParse& p, const std::string&, const std::string&) { p.options.check = false; }},
};

// Runs only when the option was given, so the default of keeping each frame's own type is never
// spelled as a value here.
SampleType parse_output_type(const std::string& text) {
  if (text == "float32") return SampleType::kFloat32;
  throw usage_error("--output-type takes float32 (the default is each frame's own type), got \"" +
                    text + "\"");
}

// Parses into a long long so that a value just too large for an int, such as 2147483648, is still
// read exactly and then refused by the range test. "2.5" fails because parsing stops at the dot.
int parse_threads(const std::string& text) {
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an ERANGE left by an
  // earlier call would otherwise be taken for this one's.
  errno = 0;
  const long long threads = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno == ERANGE || threads < 1 || threads > INT32_MAX)
    throw usage_error("--threads needs a whole number from 1 to 2147483647, got \"" + text +
                      "\"");
  return static_cast<int>(threads);
}

// Maps the words to the library's own constants; the match is exact and case-sensitive.
int parse_border(const std::string& text) {
  if (text == "zeros") return SYMWARP_BORDER_ZEROS;
  if (text == "replicate") return SYMWARP_BORDER_REPLICATE;
  if (text == "reflect") return SYMWARP_BORDER_REFLECT;
  throw usage_error("--border takes zeros, replicate or reflect, got \"" + text + "\"");
}

// The negated range test also refuses NaN, for which both comparisons are false, and infinity
// fails the upper bound. Both ends are allowed, and since 0 and 1 are exact in float the narrowing
// cannot push a value out of the range.
float parse_time(const std::string& text) {
  char* end = nullptr;
  const double time = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(time >= 0.0 && time <= 1.0))
    throw usage_error("--time needs a number from 0 to 1, got \"" + text + "\"");
  return static_cast<float>(time);
}

// -o takes the two output names.
void parse_outputs(ArgCursor& in, WarpOptions* o) {
  // Testing out0 alone is enough: both names must be non-empty, so a completed -o has filled it.
  if (!o->out0.empty()) throw usage_error("-o is given twice");
  // Fills out0, then out1, from the next two arguments. They are taken without looking for a
  // leading dash, so "-o a.tif --lanczos" would name the second output "--lanczos".
  for (std::string* out : {&o->out0, &o->out1}) {
    if (in.done()) throw usage_error("-o needs two file names, OUT0 OUT1");
    *out = in.next();
    if (out->empty()) throw usage_error("-o needs non-empty file names");
  }
}

// Reads everything in one pass and checks combinations afterwards, so frames and options may come
// in any order. An unknown or repeated option throws at once, inside the loop.
WarpOptions parse_warp(ArgCursor& in) {
  WarpParse p;
  WarpOptions& o = p.options;
  bool options_ended = false;
  while (!in.done()) {
    const std::string arg = in.next();
    // A lone "-" and an empty argument are too short to be options and count as frames, as does
    // everything after "--". The number of frames is checked only after the loop.
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      p.frames.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    // rfind with position 0 can match only at the start, so this is a prefix test. Only long
    // options split at '=', and only at the first one: "--field=a=b.tif" gives the name "--field"
    // and the value "a=b.tif". Without an '=' npos makes the substr below return the whole
    // argument.
    const size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
    const std::string name = arg.substr(0, equals);
    std::optional<std::string> glued;
    if (equals != std::string::npos) glued = arg.substr(equals + 1);
    if (name == "-o" && !glued) {
      parse_outputs(in, &o);
      continue;
    }
    // A flag row does not match when a value is glued on, so "--lanczos=1" ends as an unknown
    // option instead of having its value dropped. The names in the table are distinct, so at most
    // one row can match.
    const WarpOption* option = nullptr;
    for (const WarpOption& candidate : kWarpOptions)
      if (name == candidate.name && (candidate.takes_value || !glued)) option = &candidate;
    if (!option) throw usage_error("unknown option \"" + arg + "\" for warp");
    // value_of may consume another argument, so it is called only for rows that take a value; a
    // flag must leave the next argument for the loop.
    option->apply(p, name, option->takes_value ? in.value_of(name, glued) : std::string());
  }

  if (p.frames.size() != 2)
    throw usage_error("warp needs two frames, FRAME0 FRAME1 (got " +
                      std::to_string(p.frames.size()) + ")");
  o.frame0 = p.frames[0];
  o.frame1 = p.frames[1];
  if (o.field.empty()) throw usage_error("warp needs --field FIELD");
  if (o.out0.empty()) throw usage_error("warp needs -o OUT0 OUT1");
  // True when at least one knot file is given. The three checks below then leave exactly two ways
  // through: a spacing and no files, or both files and no spacing. "--spacing 8 --knots-y y.txt"
  // gets the "not both" message, and "--knots-y y.txt" alone gets "go together".
  const bool has_knot_files = !o.knots_y.empty() || !o.knots_x.empty();
  if (!p.spacing.empty() && has_knot_files)
    throw usage_error("give either --spacing or --knots-y and --knots-x, not both");
  if (p.spacing.empty() && !has_knot_files)
    throw usage_error("warp needs --spacing S, or --knots-y FILE and --knots-x FILE");
  if (has_knot_files && (o.knots_y.empty() || o.knots_x.empty()))
    throw usage_error("--knots-y and --knots-x go together");
  // From here on each conversion runs only if its option was given; otherwise the default in
  // WarpOptions stays.
  if (!p.spacing.empty()) o.spacing = parse_spacing(p.spacing);
  if (!p.output_type.empty()) o.output_type = parse_output_type(p.output_type);
  if (!p.threads.empty()) o.threads = parse_threads(p.threads);
  if (!p.border.empty()) o.border = parse_border(p.border);
  if (!p.time.empty()) o.time = parse_time(p.time);
  return o;
}

DemoOptions parse_demo(ArgCursor& in) {
  DemoOptions o;
  // Collected apart from o.out_dir because that field starts with a default name, which set_once
  // would take for a first --out.
  std::string out;
  while (!in.done()) {
    const std::string arg = in.next();
    if (arg == "--out") {
      // nullopt says that nothing was glued on, so the directory is the next argument.
      set_once(&out, arg, in.value_of(arg, std::nullopt));
    } else if (arg.rfind("--out=", 0) == 0) {
      // "--out=" is six characters long, so "--out=pics" leaves "pics". A bare "--out=" leaves an
      // empty string, which set_once refuses.
      set_once(&out, "--out", arg.substr(6));
    } else {
      throw usage_error("unknown argument \"" + arg + "\" for demo");
    }
  }
  if (!out.empty()) o.out_dir = out;
  return o;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
  // Starts as Command::kHelp, so returning it untouched is how help is requested below.
  CommandLine line;
  if (args.empty()) throw usage_error("missing command: warp or demo (see symwarp --help)");
  // Runs before any parsing, so a help flag wins even over a command line that would otherwise be
  // refused, and also after "--" or in the place of an option's value.
  for (const std::string& arg : args)
    if (is_help(arg)) return line;  // help wins wherever it stands
  const std::string& command = args[0];
  if (command == "help") return line;
  if (command == "--version") {
    line.command = Command::kVersion;
    return line;
  }
  // The cursor refers to this copy, so it has to stay alive until parsing is done.
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  ArgCursor in(rest);
  if (command == "warp") {
    line.command = Command::kWarp;
    line.warp = parse_warp(in);
  } else if (command == "demo") {
    line.command = Command::kDemo;
    line.demo = parse_demo(in);
  } else {
    throw usage_error("unknown command \"" + command + "\": the commands are warp and demo");
  }
  return line;
}

// Returns a string literal, which the caller must not free. The text is written by hand: a change
// to kWarpOptions, to the accepted values or ranges, or to ExitCode has to be repeated here.
const char* help_text() {
  return R"(symwarp - warp frame pairs to the midpoint of their motion

Usage:
  symwarp warp FRAME0 FRAME1 --field FIELD (--spacing S | --knots-y FILE --knots-x FILE)
               [--lanczos] [--no-check] [--output-type float32] [--border MODE]
               [--time T] [--threads N] -o OUT0 OUT1
  symwarp demo [--out DIR]
  symwarp --help | --version

warp
  FRAME0 FRAME1   TIFF of uint8, uint16, int16, float32 or float64 samples (any
                  number per pixel; integers read as their values), or 8/16-bit PNG
                  (grey, grey+alpha, RGB or RGBA) read as level/255 or level/65535
                  (so 0..1). Every channel, alpha included, is warped alone with the
                  pair's field. A multi-page TIFF is a stack: page n of FRAME0 pairs
                  with page n of FRAME1; it is warped a few pages at a time, so
                  memory does not grow with its length.
  --field FIELD   Float32 (or float64) TIFF of grid_h x grid_w: the motion from FRAME0 to FRAME1
                  in pixels, as two pages (row component, then column component) or
                  one page of two samples per pixel (row, column). For a stack of N
                  pairs: N times that, pair after pair, or one pair for all.
  --spacing S     Knots at 0, S, 2S, ...: grid_h of them along the rows, grid_w along
                  the columns. The last knot must reach the last pixel row and column.
  --knots-y FILE  Pixel row of each knot row: one number a line, strictly increasing,
                  grid_h of them.
  --knots-x FILE  Pixel column of each knot column, likewise, grid_w of them.
  --lanczos       Resample the frames with Lanczos-3 (6x6) instead of Keys cubic (4x4).
  --no-check      Pass NaN or infinite displacements and knots, and knots that do not
                  increase, to the library as they are (they are refused otherwise).
  --output-type float32
                  Write float32 TIFFs, the warp's own values, whatever the frames hold.
  --border MODE   What a tap outside the frame reads: zeros (nothing, the default),
                  replicate (the nearest edge pixel) or reflect (the pixel mirrored
                  about the edge pixel). Pixels whose taps lie inside are the same.
  --time T        The time of the outputs from 0 (FRAME0) to 1 (FRAME1): FRAME0 is
                  sampled at p - T d, FRAME1 at p + (1 - T) d. Default 0.5.
  --threads N     Threads of each warp call (more than the CPUs is allowed). Default:
                  OMP_NUM_THREADS when set, else as many as the work can use and the
                  CPUs that other programs leave free allow.
  -o OUT0 OUT1    The warped frames, each in its frame's channels and layout. The
                  name sets the format: .tif or .tiff for a TIFF in the frame's sample
                  type (float32 for a PNG frame; a stack for a stack; BigTIFF when
                  large); .png for one frame of up to 4 channels, 8-bit when the frame
                  was 8-bit, else 16-bit. Integer samples are rounded half away from
                  zero and clamped to the type's range; NaN becomes 0. Outputs appear
                  only when both are complete; a name that is an input or the other
                  output is refused.
  On a terminal, a progress bar on stderr follows the pairs of a stack.

demo
  Builds a 512 x 512 textured pair moved by a known smooth motion given on an
  uneven knot grid, warps it with both samplers, prints the residual before and
  after, and writes DIR/demo.png with the inputs and outputs, plus the inputs as
  files for `symwarp warp`. DIR defaults to ./symwarp-demo.

Results are the same for every number of threads.

Exit codes:
  0  success
  1  bad command line (also: an output format other than .tif, .tiff or .png, an
     output named like an input, a stack or more than 4 channels to PNG)
  2  bad input: a missing, unreadable or unsupported file, sizes or channels that
     do not fit, a NaN or infinite displacement or knot, knots that do not increase
  3  an output could not be written
  4  the warp failed (the library refused the call, or memory ran out: the
     line names what could not be held)
  130, 143, 129  interrupted by SIGINT, SIGTERM or SIGHUP: no output is left
)";
}

}  // namespace symwarp_cli
