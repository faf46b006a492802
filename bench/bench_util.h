// Small pieces the benchmark programs share: their flags and the median of
// their timings.
#ifndef SYMWARP_BENCH_BENCH_UTIL_H
#define SYMWARP_BENCH_BENCH_UTIL_H

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace symwarp_bench {

// Whether arg is "name=value"; if so, the value into *out.
inline bool parse_int(const char* arg, const char* name, int* out) {
  const size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
  *out = std::atoi(arg + n + 1);
  return true;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace symwarp_bench

#endif
