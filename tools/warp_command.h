// `symwarp warp`: reads a frame pair (or a stack of pairs), its field and
// knots, warps them to the midpoint and writes both outputs.
#ifndef SYMWARP_TOOLS_WARP_COMMAND_H
#define SYMWARP_TOOLS_WARP_COMMAND_H

#include <optional>
#include <string>

namespace symwarp_cli {

struct WarpOptions {
  std::string frame0, frame1, field;
  std::optional<double> spacing;  // or the two knot files
  std::string knots_y, knots_x;
  bool lanczos = false;
  std::string out0, out1;
};

// Throws CliError on any failure, leaving no output file behind.
void run_warp(const WarpOptions& options);

}  // namespace symwarp_cli

#endif
