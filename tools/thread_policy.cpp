// SPDX-License-Identifier: Apache-2.0
#include "thread_policy.h"

#include <omp.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace symwarp_cli {
namespace {

// Sizes the OpenMP team for a call from its amount of work and the CPUs other programs leave free.
// ThreadPolicy::apply sets a fixed count, leaves the runtime's own setting alone, or passes the
// answer of FreeCpus::now through automatic_team. FreeCpus takes a load measurement off the CPUs
// that affinity and cgroup quota grant. The counters of one measurement are the start of the next
// window, so its result depends on earlier calls.
constexpr double kLoadWindowSeconds = 0.25;

double monotonic_seconds() {
  using clock = std::chrono::steady_clock;
  // Steady, so that setting the system clock cannot stretch or shrink a load window.
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

cpu_set_t allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure, which still marks CPU 0; CPU_SETSIZE bounds what the set can
    // hold.
    for (long c = 0; c < std::max(1L, online) && c < CPU_SETSIZE; ++c) CPU_SET(c, &set);
  }
  return set;
}

// The cgroup's CPU quota in CPUs (v2 cpu.max, v1 cfs quota), 0 without one.
double cgroup_cpu_limit() {
  std::ifstream cgroups("/proc/self/cgroup");
  std::string line;
  while (std::getline(cgroups, line)) {
    // A line reads id:controllers:path, so "4:cpu,cpuacct:/a" gives "cpu,cpuacct" and "/a"; cgroup
    // v2 leaves the middle empty.
    const size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (controllers.empty()) {
      std::ifstream limit("/sys/fs/cgroup" + path + "/cpu.max");
      std::string quota;
      double period = 0;
      // "150000 100000" gives 1.5 CPUs; "max" means no limit, and the search goes on.
      if (limit >> quota >> period && quota != "max" && period > 0)
        return std::strtod(quota.c_str(), nullptr) / period;
    } else if (("," + controllers + ",").find(",cpu,") != std::string::npos) {
      // The commas around the list match cpu as a whole name, so cpuset or cpuacct alone does not
      // pass.
      const std::string base = "/sys/fs/cgroup/" + controllers + path;
      std::ifstream q(base + "/cpu.cfs_quota_us"), p(base + "/cpu.cfs_period_us");
      double quota = 0, period = 0;
      if (q >> quota && p >> period && quota > 0 && period > 0) return quota / period;
    }
  }
  return 0;
}

int cpu_budget(const cpu_set_t& allowed) {
  int cpus = CPU_COUNT(&allowed);
  const double quota = cgroup_cpu_limit();
  // Rounded up: a quota of 1.5 CPUs still allows two threads.
  if (quota > 0) cpus = std::min(cpus, static_cast<int>(std::ceil(quota)));
  return std::max(1, cpus);
}

// Ticks the allowed CPUs spent on anything but idling (stolen time counts:
// a CPU the hypervisor gave away is not free either); -1 without /proc/stat.
int64_t busy_ticks(const cpu_set_t& allowed, double* runnable) {
  std::ifstream stat("/proc/stat");
  if (!stat) return -1;
  int64_t busy = 0;
  std::string line;
  while (std::getline(stat, line)) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    if (name == "procs_running") {
      fields >> *runnable;
    } else if (name.size() > 3 && name.compare(0, 3, "cpu") == 0) {
      // The plain "cpu" line totals all CPUs, so the length test keeps it out of the sum.
      const int cpu = std::atoi(name.c_str() + 3);
      if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &allowed)) continue;
      // idle and iowait are read only to reach the fields behind them.
      int64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0,
              steal = 0;
      fields >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
      busy += user + nice + system + irq + softirq + steal;
    }
  }
  return busy;
}

double own_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // User plus system time of all the process's threads, the counterpart of its share in
  // busy_ticks.
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec * 1e-6;
}

}  // namespace

int automatic_team(int64_t work, int free_cpus) {
  // 10000 pixels make 4 useful threads; 1000 divide to 0 and are raised to 1.
  const int64_t useful = std::max<int64_t>(1, work / kWorkPerThread);
  return static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(free_cpus, useful)));
}

int FreeCpus::now() {
  const double t = monotonic_seconds();
  if (!started_ || t - start_seconds_ >= kLoadWindowSeconds) {
    const cpu_set_t allowed = allowed_cpus();
    budget_ = cpu_budget(allowed);
    double runnable = 1;
    const int64_t busy = busy_ticks(allowed, &runnable);
    const double own = own_cpu_seconds();
    const double ticks_per_second = static_cast<double>(sysconf(_SC_CLK_TCK));
    double others = 0;
    if (busy >= 0 && !started_) {
      // There is no earlier reading to subtract yet; the 1 taken off is this running thread.
      others = std::max(0.0, runnable - 1.0);
    } else if (busy >= 0) {
      const double elapsed = (t - start_seconds_) * ticks_per_second;
      // At 100 ticks a second over 0.5 s, 150 busy ticks less 1 s of own time leave 50, and 50 /
      // 50 elapsed ticks is one CPU taken.
      const double others_ticks = (busy - start_busy_) - (own - start_own_) * ticks_per_second;
      others = std::max(0.0, others_ticks) / elapsed;
    }
    // A ring: the fifth measurement overwrites the first. Slots not yet filled hold 0 and cannot
    // raise the maximum.
    others_[measured_++ % kHistory] = others;
    started_ = true;
    start_seconds_ = t;
    start_busy_ = std::max<int64_t>(0, busy);
    start_own_ = own;
  }
  const double most = *std::max_element(others_, others_ + kHistory);
  const int taken = static_cast<int>(std::floor(most + 0.5));
  // With other programs running, one CPU stays spare: their bursts would
  // otherwise take a CPU from the team at every wake-up.
  const int spare = taken > 0 ? 1 : 0;
  return std::max(1, budget_ - taken - spare);
}

ThreadPolicy::ThreadPolicy(std::optional<int> threads)
    : fixed_(threads), automatic_(!threads) {
  const char* environment = std::getenv("OMP_NUM_THREADS");
  // An empty OMP_NUM_THREADS counts as unset. With a value in it, apply does nothing.
  if (!threads && environment && *environment) automatic_ = false;
}

void ThreadPolicy::apply(int64_t work) {
  if (fixed_) {
    omp_set_num_threads(*fixed_);
  } else if (automatic_) {
    omp_set_num_threads(automatic_team(work, free_.now()));
  }
}

}  // namespace symwarp_cli
