// SPDX-License-Identifier: Apache-2.0
// `symwarp warp`: reads a frame pair (or a stack of pairs), its field and
// knots, warps them to the midpoint, channel by channel, and writes both
// outputs in the layout of their frames. A stack goes through a few pages
// at a time, so memory does not grow with its length.
#ifndef SYMWARP_TOOLS_WARP_COMMAND_H
#define SYMWARP_TOOLS_WARP_COMMAND_H

#include <optional>
#include <string>

#include "image_io.h"

namespace symwarp_cli {

struct WarpOptions {
  std::string frame0, frame1, field;
  std::optional<double> spacing;  // or the two knot files
  std::string knots_y, knots_x;
  bool lanczos = false;
  bool check = true;  // refuse NaN or infinite displacements and knots, knots out of order
  // The sample type of TIFF outputs; unset: each frame's own (float32 for a PNG frame).
  std::optional<SampleType> output_type;
  std::string out0, out1;
  // The team of threads of every library call; unset: OMP_NUM_THREADS when
  // set, else a team that fits the work and the CPUs other programs leave free.
  std::optional<int> threads;
  int border = 0;     // SYMWARP_BORDER_ZEROS, _REPLICATE or _REFLECT (symwarp_ext.h)
  float time = 0.5f;  // frame 0 sampled at p - time * d, frame 1 at p + (1 - time) * d
};

// Throws CliError on any failure, leaving no output file behind.
void run_warp(const WarpOptions& options);

}  // namespace symwarp_cli

#endif
