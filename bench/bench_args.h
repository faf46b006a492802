// Command-line flags of the benchmark programs.
#ifndef SYMWARP_BENCH_BENCH_ARGS_H
#define SYMWARP_BENCH_BENCH_ARGS_H

#include <cstdlib>
#include <cstring>

namespace symwarp_bench {

// Whether arg is "name=value"; if so, the value into *out.
inline bool parse_int(const char* arg, const char* name, int* out) {
  const size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
  *out = std::atoi(arg + n + 1);
  return true;
}

}  // namespace symwarp_bench

#endif
