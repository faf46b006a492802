// SPDX-License-Identifier: Apache-2.0
#include "knots.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "cli_error.h"
#include "value_checks.h"

namespace symwarp_cli {
namespace {

// Produces the knot positions along one axis, either parsed from a text file line by line or
// computed as multiples of a spacing. Both functions return count floats or throw an input error
// whose message names the file or the option. On the text path each line is trimmed and converted,
// its line number is stored beside the knot, and the count is compared before the values are
// judged.
std::string trimmed(const std::string& s) {
  const char* space = " \t\r\n";
  const size_t first = s.find_first_not_of(space);
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

}  // namespace

std::vector<float> read_knot_file(const std::string& path, int32_t count, const char* axis,
                                  bool check) {
  std::ifstream in(path);
  if (!in) throw input_error(path + ": " + std::strerror(errno));
  std::vector<float> knots;
  std::vector<int> lines;
  std::string line;
  for (int line_number = 1; std::getline(in, line); ++line_number) {
    const std::string text = trimmed(line);
    if (text.empty()) continue;
    char* end = nullptr;
    errno = 0;
    const float knot = std::strtof(text.c_str(), &end);
    // Out of range is fine: too small rounds to zero, too large becomes an
    // infinity, which the value check refuses.
    if (end != text.c_str() + text.size())
      throw input_error(path + ":" + std::to_string(line_number) + ": not a number: \"" + text +
                        "\"");
    knots.push_back(knot);
    // Runs parallel to knots: blank lines are skipped, so index i alone does not give the line to
    // name in a message.
    lines.push_back(line_number);
  }
  if (in.bad()) throw input_error(path + ": read error");
  if (static_cast<int64_t>(knots.size()) != count)
    throw input_error(path + ": " + std::to_string(knots.size()) + " knots, but the field has " +
                      std::to_string(count) + " knot " + axis + "s");
  if (check)
    check_knot_values(knots, [&](size_t i) { return path + ":" + std::to_string(lines[i]); });
  return knots;
}

std::vector<float> knots_from_spacing(double spacing, int32_t count, int32_t extent,
                                      const char* axis) {
  std::vector<float> knots(static_cast<size_t>(count));
  // Multiplying afresh keeps rounding from piling up along the axis: 9.5 gives 0, 9.5, 19.
  for (int32_t i = 0; i < count; ++i) knots[i] = static_cast<float>(i * spacing);
  // With 3 knots at spacing 5 the last lies at 10, short of row 19 in a 20-row frame. Needs a
  // count of at least 1.
  if (knots.back() < static_cast<float>(extent - 1))
    throw input_error("--spacing " + number_text(spacing) + ": the field's " +
                      std::to_string(count) + " knot " + axis + "s end at " + axis + " " +
                      number_text(knots.back()) + ", short of the last " + axis + " " +
                      std::to_string(extent - 1));
  return knots;
}

}  // namespace symwarp_cli
