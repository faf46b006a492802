// SPDX-License-Identifier: Apache-2.0
// Steal time: the share of a measurement during which the hypervisor ran
// something else on the virtual CPUs this process may use, from the per-CPU
// lines of /proc/stat. On a shared host a benchmark with a few percent stolen
// measures the neighbours as much as the code.
#ifndef SYMWARP_BENCH_STEAL_H
#define SYMWARP_BENCH_STEAL_H

#include <sched.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace symwarp_bench {

// Figures taken with more of the time stolen than this are flagged.
constexpr double kDisturbedStealShare = 0.03;

// Jiffies summed over the CPUs in this process's affinity mask.
struct CpuTimes {
  uint64_t steal = 0;
  uint64_t total = 0;
  bool known = false;  // false where /proc/stat is missing (not Linux)
};

inline CpuTimes read_cpu_times() {
  CpuTimes t;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return t;
  std::FILE* f = std::fopen("/proc/stat", "r");
  if (!f) return t;
  char line[512];
  while (std::fgets(line, sizeof(line), f)) {
    int cpu = -1;
    // user nice system idle iowait irq softirq steal
    unsigned long long v[8] = {};
    if (std::sscanf(line, "cpu%d %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &v[0], &v[1],
                    &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]) != 9)
      continue;  // the "cpu " summary line and everything after the CPUs
    if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &allowed)) continue;
    for (unsigned long long x : v) t.total += x;
    t.steal += v[7];
    t.known = true;
  }
  std::fclose(f);
  return t;
}

// Steal accumulated over any number of measured intervals.
class StealMeter {
 public:
  void start() { begin_ = read_cpu_times(); }
  void stop() {
    const CpuTimes end = read_cpu_times();
    if (!begin_.known || !end.known) return;
    steal_ += end.steal - begin_.steal;
    total_ += end.total - begin_.total;
  }
  // Stolen share of the measured time; negative when unknown (no /proc/stat,
  // or intervals too short for its 10 ms ticks).
  double share() const { return total_ > 0 ? double(steal_) / double(total_) : -1.0; }
  bool disturbed() const { return share() > kDisturbedStealShare; }

 private:
  CpuTimes begin_;
  uint64_t steal_ = 0;
  uint64_t total_ = 0;
};

// "12.3%", or "?" when unknown, with a trailing '!' when disturbed.
inline const char* steal_text(const StealMeter& m, char* buf, size_t size) {
  if (m.share() < 0) {
    std::snprintf(buf, size, "?");
  } else {
    std::snprintf(buf, size, "%.1f%%%s", 100.0 * m.share(), m.disturbed() ? "!" : "");
  }
  return buf;
}

}  // namespace symwarp_bench

#endif
