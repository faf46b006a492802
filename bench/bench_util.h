// SPDX-License-Identifier: Apache-2.0
// Small pieces the benchmark programs share: their flags and the median of
// their timings.
#ifndef SYMWARP_BENCH_BENCH_UTIL_H
#define SYMWARP_BENCH_BENCH_UTIL_H

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace symwarp_bench {

// Whether text is a whole number that fits an int; if so, into *out. Text
// such as "x" or "4k" is refused rather than read as 0 or 4.
inline bool parse_whole(const std::string& text, int* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
  *out = static_cast<int>(value);
  return true;
}

// Whether arg is "name=value" with a whole number for value; if so, the
// value into *out. A bad value makes it no flag of this name, so the
// caller's usage message answers it.
inline bool parse_int(const char* arg, const char* name, int* out) {
  const size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
  return parse_whole(arg + n + 1, out);
}

// Whether text is a non-empty comma-separated list of whole numbers; if so,
// the numbers into *out.
inline bool parse_int_list(const char* text, std::vector<int>* out) {
  std::vector<int> values;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    int value;
    if (!parse_whole(item, &value)) return false;
    values.push_back(value);
  }
  if (values.empty() || text[std::strlen(text) - 1] == ',') return false;
  *out = std::move(values);
  return true;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace symwarp_bench

#endif
