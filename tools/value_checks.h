// SPDX-License-Identifier: Apache-2.0
// The checks that --no-check turns off: every displacement finite, every knot
// finite and strictly increasing. The library gives such input a defined
// result (mostly zeros), so without them a mistake would pass unseen.
#ifndef SYMWARP_TOOLS_VALUE_CHECKS_H
#define SYMWARP_TOOLS_VALUE_CHECKS_H

#include <functional>
#include <string>
#include <vector>

#include "image_io.h"

namespace symwarp_cli {

// Throws a bad-input CliError at the first NaN or infinite value of `count`
// planes of a field file, read from its plane `first_plane` on, naming the
// page (and sample), component and knot.
void check_field_values(const StackLayout& file, const float* planes, int64_t first_plane,
                        int64_t count, const std::string& path);

// Throws a bad-input CliError at the first knot that is not finite or does
// not increase on the one before; `where(i)` names knot i ("rows.txt:3").
void check_knot_values(const std::vector<float>& knots,
                       const std::function<std::string(size_t)>& where);

// A number as messages show it ("%g").
std::string number_text(double value);

}  // namespace symwarp_cli

#endif
