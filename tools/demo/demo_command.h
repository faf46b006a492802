// SPDX-License-Identifier: Apache-2.0
// `symwarp demo`: warps a synthetic pair with both samplers, reports how well
// the outputs line up and writes a picture of it.
#ifndef SYMWARP_TOOLS_DEMO_DEMO_COMMAND_H
#define SYMWARP_TOOLS_DEMO_DEMO_COMMAND_H

#include <string>

namespace symwarp_cli {

struct DemoOptions {
  std::string out_dir = "symwarp-demo";
};

// Writes demo.png and the inputs (frame0.tif, frame1.tif, field.tif,
// knots_y.txt, knots_x.txt) into the directory, creating it when needed.
void run_demo(const DemoOptions& options);

}  // namespace symwarp_cli

#endif
