// SPDX-License-Identifier: Apache-2.0
// The team of threads each library call of the tool runs on.
//
// A call waits for the slowest thread of its team, so a team larger than the
// CPUs other programs leave free stalls for a whole scheduler time slice
// whenever one of its threads loses its CPU. The tool sets the team for its
// own thread before each call (omp_set_num_threads); the library itself
// never chooses one.
#ifndef SYMWARP_TOOLS_THREAD_POLICY_H
#define SYMWARP_TOOLS_THREAD_POLICY_H

#include <cstdint>
#include <optional>

namespace symwarp_cli {

// Output pixels (Lanczos-3 counts twice) below which one more thread costs
// more in waking and joining than it saves.
constexpr int64_t kWorkPerThread = 2048;

// The automatic team for a call of `work` output pixels when `free_cpus`
// CPUs are free: no more threads than the work keeps busy, at least one.
int automatic_team(int64_t work, int free_cpus);

// CPUs this process may use (affinity, cgroup CPU quota) that other
// processes leave free, at least 1. The load is read from /proc/stat over
// windows of a quarter of a second or more (the kernel counts CPU time in
// ticks of 10 ms), minus this process's own CPU time, the most of the last
// few windows (programs that start and stop would otherwise take CPUs back
// from a team sized for a quiet moment); until a first window has passed,
// from the number of runnable tasks.
class FreeCpus {
 public:
  int now();

 private:
  bool started_ = false;
  double start_seconds_ = 0;
  int64_t start_busy_ = 0;
  double start_own_ = 0;
  int budget_ = 1;
  static constexpr int kHistory = 4;
  double others_[kHistory] = {};
  int measured_ = 0;
};

class ThreadPolicy {
 public:
  // `threads`: --threads when given. Without it, OMP_NUM_THREADS in the
  // environment is the user's choice and is left to the runtime.
  explicit ThreadPolicy(std::optional<int> threads);

  // Sets the calling thread's team for a call of `work` output pixels.
  void apply(int64_t work);

 private:
  std::optional<int> fixed_;
  bool automatic_;
  FreeCpus free_;
};

}  // namespace symwarp_cli

#endif
