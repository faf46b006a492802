// SPDX-License-Identifier: Apache-2.0
// Knot positions along one axis of the displacement grid: read from a text
// file or laid out at a fixed spacing.
#ifndef SYMWARP_TOOLS_KNOTS_H
#define SYMWARP_TOOLS_KNOTS_H

#include <cstdint>
#include <string>
#include <vector>

namespace symwarp_cli {

// One number a line (blank lines skipped), exactly `count` of them; with
// `check`, each finite and greater than the one before. `axis` ("row" or
// "column") is for messages. Throws a bad-input CliError.
std::vector<float> read_knot_file(const std::string& path, int32_t count, const char* axis,
                                  bool check);

// Knots 0, S, 2S, ... (each i * S rounded to float), `count` of them; the last
// must reach pixel extent - 1 so that the knots cover the frame.
std::vector<float> knots_from_spacing(double spacing, int32_t count, int32_t extent,
                                      const char* axis);

}  // namespace symwarp_cli

#endif
