// SPDX-License-Identifier: Apache-2.0
#include "value_checks.h"

#include <cmath>
#include <cstdio>

#include "cli_error.h"

namespace symwarp_cli {

namespace {
// Refuses displacement planes and knot lists by throwing input_error at the first value that
// breaks a rule. Both checks scan in storage order and build the text naming the place only on
// failure, so good input costs just the comparisons. An empty list or a count of zero passes.
const char kSkip[] = "(--no-check skips this check)";
}  // namespace

std::string number_text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

void check_field_values(const StackLayout& field, const float* planes, int64_t first_plane,
                        int64_t count, const std::string& path) {
  const size_t size = field.plane_size();
  for (int64_t p = first_plane; p < first_plane + count; ++p) {
    // p counts planes in the file, while the buffer begins at first_plane.
    const float* plane = planes + size * (p - first_plane);
    for (size_t i = 0; i < size; ++i) {
      if (std::isfinite(plane[i])) continue;
      // Planes alternate row and column components, pair after pair.
      std::string where = "page " + std::to_string(p / field.channels + 1);
      // Plane 5 of a two-sample file is page 3, sample 2, the column component of pair 3; with one
      // sample it is page 6.
      if (field.channels > 1) where += ", sample " + std::to_string(p % field.channels + 1);
      where += std::string(" (") + (p % 2 == 0 ? "row" : "column") + " component";
      if (field.planes() > 2) where += " of pair " + std::to_string(p / 2 + 1);
      // Knot indices count from 0, unlike pages, samples and pairs: value 23 at width 10 is knot
      // (2, 3).
      throw input_error(path + ": " + where + "), knot (" + std::to_string(i / field.width) +
                        ", " + std::to_string(i % field.width) + ") = " +
                        number_text(plane[i]) + ": displacements must be finite " + kSkip);
    }
  }
}

void check_knot_values(const std::vector<float>& knots,
                       const std::function<std::string(size_t)>& where) {
  for (size_t i = 0; i < knots.size(); ++i) {
    if (!std::isfinite(knots[i]))
      throw input_error(where(i) + ": knot " + number_text(knots[i]) +
                        ": knots must be finite " + kSkip);
    // Equal neighbours fail too: 0, 8, 8 stops at knot 2.
    if (i > 0 && !(knots[i] > knots[i - 1]))
      throw input_error(where(i) + ": knot " + number_text(knots[i]) + " does not increase on " +
                        number_text(knots[i - 1]) + " (" + where(i - 1) +
                        "): knots must increase strictly " + kSkip);
  }
}

}  // namespace symwarp_cli
