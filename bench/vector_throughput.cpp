// SPDX-License-Identifier: Apache-2.0
// The machine figures behind the bound in docs/performance.md: how many
// 512-bit and 256-bit additions and multiplications one core completes per
// nanosecond with enough independent chains, how many dependent additions
// (the latency of one running sum), how many 512-bit and 256-bit loads from
// the L1 cache, each within one cache line or across two (as the unaligned
// loads of image taps mostly are) or half of each, and how many 16-lane
// gathers. x86 only; pin it to one core:
//
//   taskset -c 14 build/bench/symwarp_vector_throughput
//
// With --at=3,4,... (unpinned) it runs only the 512-bit additions, on each of
// those CPUs at once, and prints each CPU's rate. With --pairs (unpinned) it
// does that for every pair of the CPUs it may use, and lists the pairs that
// halve each other's rate: virtual CPUs that the host runs on one physical
// core (its two hyperthreads), which a thread team then shares.
//
// The loops are written in assembly so that the compiler can neither drop
// nor reorder the operations, and they need no vector flags to build.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "bench_util.h"

namespace {

constexpr long kIterations = 20000000;

// Twelve operations "op %reg0, %regK, %regK" on registers 1..12: twelve
// independent chains, or (kDependent) one chain through register 1.
#define SYMWARP_OP(op, r, k) op " %%" r "0, %%" r #k ", %%" r #k "\n"
#define SYMWARP_CHAINS(op, r)                                                             \
  SYMWARP_OP(op, r, 1) SYMWARP_OP(op, r, 2) SYMWARP_OP(op, r, 3) SYMWARP_OP(op, r, 4)     \
  SYMWARP_OP(op, r, 5) SYMWARP_OP(op, r, 6) SYMWARP_OP(op, r, 7) SYMWARP_OP(op, r, 8)     \
  SYMWARP_OP(op, r, 9) SYMWARP_OP(op, r, 10) SYMWARP_OP(op, r, 11) SYMWARP_OP(op, r, 12)
#define SYMWARP_CHAIN(op, r)                                                              \
  SYMWARP_OP(op, r, 1) SYMWARP_OP(op, r, 1) SYMWARP_OP(op, r, 1) SYMWARP_OP(op, r, 1)     \
  SYMWARP_OP(op, r, 1) SYMWARP_OP(op, r, 1) SYMWARP_OP(op, r, 1) SYMWARP_OP(op, r, 1)     \
  SYMWARP_OP(op, r, 1) SYMWARP_OP(op, r, 1) SYMWARP_OP(op, r, 1) SYMWARP_OP(op, r, 1)
#define SYMWARP_CLOBBERS                                                                  \
  "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", \
      "xmm11", "xmm12"

// `n` rounds of twelve vector operations, the loop in assembly too, the
// registers starting as zero (no denormals or overflow: 0 + 0 and 0 * 0).
#define SYMWARP_LOOP(name, body)                                                        \
  void name(long n) {                                                                   \
    __asm__ volatile("vzeroall\n1:\n" body "dec %0\njnz 1b\nvzeroall"                    \
                     : "+r"(n)::SYMWARP_CLOBBERS, "cc");                                \
  }
SYMWARP_LOOP(zmm_add_chains, SYMWARP_CHAINS("vaddps", "zmm"))
SYMWARP_LOOP(zmm_mul_chains, SYMWARP_CHAINS("vmulps", "zmm"))
SYMWARP_LOOP(zmm_add_chain, SYMWARP_CHAIN("vaddps", "zmm"))
SYMWARP_LOOP(ymm_add_chains, SYMWARP_CHAINS("vaddps", "ymm"))

// Twelve independent loads into register r from p + first + 64 * k
// (k = 0..11): with first = 4 (512-bit) or 36 (256-bit) every one of them
// spans two cache lines.
#define SYMWARP_LOAD(r, first, k) "vmovups " #first "+64*" #k "(%1), %%" r #k "\n"
// Loads 1, 3, ... from `odd` on, 2, 4, ... from `even` on.
#define SYMWARP_LOADS_FROM(r, odd, even)                                                  \
  SYMWARP_LOAD(r, odd, 1) SYMWARP_LOAD(r, even, 2) SYMWARP_LOAD(r, odd, 3)                \
  SYMWARP_LOAD(r, even, 4) SYMWARP_LOAD(r, odd, 5) SYMWARP_LOAD(r, even, 6)               \
  SYMWARP_LOAD(r, odd, 7) SYMWARP_LOAD(r, even, 8) SYMWARP_LOAD(r, odd, 9)                \
  SYMWARP_LOAD(r, even, 10) SYMWARP_LOAD(r, odd, 11) SYMWARP_LOAD(r, even, 12)
alignas(64) float g_lines[16 * 16];
alignas(64) const int kLaneIndices[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
#define SYMWARP_LOAD_LOOP(name, body)                                                   \
  void name(long n) {                                                                   \
    __asm__ volatile("1:\n" body "dec %0\njnz 1b\nvzeroall"                             \
                     : "+r"(n)                                                          \
                     : "r"(g_lines)                                                     \
                     : SYMWARP_CLOBBERS, "memory", "cc");                               \
  }
SYMWARP_LOAD_LOOP(zmm_loads_in_line, SYMWARP_LOADS_FROM("zmm", 0, 0))
SYMWARP_LOAD_LOOP(zmm_loads_across_lines, SYMWARP_LOADS_FROM("zmm", 4, 4))
// Every other load across two lines: whether the two kinds' times add up.
SYMWARP_LOAD_LOOP(zmm_loads_mixed, SYMWARP_LOADS_FROM("zmm", 0, 4))
// Half as wide: whether the cache delivers loads or bytes per cycle.
SYMWARP_LOAD_LOOP(ymm_loads_in_line, SYMWARP_LOADS_FROM("ymm", 0, 0))
SYMWARP_LOAD_LOOP(ymm_loads_across_lines, SYMWARP_LOADS_FROM("ymm", 36, 36))

// Twelve independent 16-lane gathers (vgatherdps) from g_lines, lane i from
// line i, each with its mask set anew (a gather clears it) and its register
// zeroed (a gather merges into it, which would chain it to the last one).
#define SYMWARP_GATHER(k)                                                                 \
  "kxnorw %%k0, %%k0, %%k1\nvpxord %%zmm" #k ", %%zmm" #k ", %%zmm" #k                  \
  "\nvgatherdps (%1,%%zmm0,4), %%zmm" #k "%{%%k1%}\n"
__attribute__((target("avx512f"))) void zmm_gathers(long n) {
  __asm__ volatile(
      "vpbroadcastd %2, %%zmm0\n"
      "vpmulld %3, %%zmm0, %%zmm0\n"
      "1:\n" SYMWARP_GATHER(1) SYMWARP_GATHER(2) SYMWARP_GATHER(3) SYMWARP_GATHER(4)
          SYMWARP_GATHER(5) SYMWARP_GATHER(6) SYMWARP_GATHER(7) SYMWARP_GATHER(8)
              SYMWARP_GATHER(9) SYMWARP_GATHER(10) SYMWARP_GATHER(11) SYMWARP_GATHER(12)
                  "dec %0\njnz 1b\nvzeroall"
      : "+r"(n)
      : "r"(g_lines), "r"(16), "m"(kLaneIndices)
      : SYMWARP_CLOBBERS, "k1", "memory", "cc");
}

// Vector operations per ns of `rounds_of_twelve`, best of 5.
double ops_per_ns(void (*rounds_of_twelve)(long), long iterations = kIterations) {
  double best = 1e30;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    rounds_of_twelve(iterations);
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    if (ns < best) best = ns;
  }
  return 12.0 * double(iterations) / best;
}

// Pinning the calling thread to `cpu`; false if that is not allowed.
bool PinTo(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
}

// 512-bit additions per ns on each of `cpus` at once, one thread pinned to
// each (0 where pinning is refused). The threads start together and run the
// same rounds, so they overlap nearly throughout.
std::vector<double> AddRatesAt(const std::vector<int>& cpus, long iterations) {
  std::vector<double> rates(cpus.size(), 0.0);
  std::atomic<size_t> ready{0};
  std::vector<std::thread> threads;
  for (size_t i = 0; i < cpus.size(); ++i)
    threads.emplace_back([&, i] {
      const bool pinned = PinTo(cpus[i]);
      ready.fetch_add(1);
      while (ready.load() < cpus.size()) {
      }
      if (pinned) rates[i] = ops_per_ns(zmm_add_chains, iterations);
    });
  for (std::thread& t : threads) t.join();
  return rates;
}

// --at: each CPU's rate with all of them busy.
int PrintAddRatesAt(const std::vector<int>& cpus) {
  const std::vector<double> rates = AddRatesAt(cpus, kIterations);
  for (size_t i = 0; i < cpus.size(); ++i) {
    if (rates[i] == 0.0) {
      std::fprintf(stderr, "cannot run on CPU %d\n", cpus[i]);
      return 1;
    }
    std::printf("CPU %d 512-bit add %5.2f per ns\n", cpus[i], rates[i]);
  }
  return 0;
}

// A tenth of the iterations of the main figures: a pair takes some 30 ms.
constexpr long kPairIterations = kIterations / 10;

// The pairs of allowed CPUs that run at under 60% of their rates alone when
// both are busy: one physical core. The host may move its virtual CPUs, so
// this holds for the seconds of the scan.
int ListSharedCores() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
    std::perror("sched_getaffinity");
    return 1;
  }
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
  std::vector<double> alone;
  for (int c : cpus) alone.push_back(AddRatesAt({c}, kPairIterations)[0]);
  int shared = 0, pairs = 0;
  for (size_t i = 0; i < cpus.size(); ++i)
    for (size_t j = i + 1; j < cpus.size(); ++j, ++pairs) {
      const std::vector<double> together = AddRatesAt({cpus[i], cpus[j]}, kPairIterations);
      if (together[0] < 0.6 * alone[i] && together[1] < 0.6 * alone[j]) {
        std::printf("CPUs %d and %d share a core: %.2f and %.2f per ns together, %.2f and %.2f"
                    " alone\n",
                    cpus[i], cpus[j], together[0], together[1], alone[i], alone[j]);
        ++shared;
      }
    }
  std::printf("%d of %d pairs shared a core\n", shared, pairs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  __builtin_cpu_init();
  const bool pairs = argc == 2 && std::strcmp(argv[1], "--pairs") == 0;
  const bool at = argc == 2 && std::strncmp(argv[1], "--at=", 5) == 0;
  std::vector<int> at_cpus;
  const bool at_valid = at && symwarp_bench::parse_int_list(argv[1] + 5, &at_cpus);
  if (argc > 1 && !pairs && !at_valid) {
    std::fprintf(stderr, "usage: %s [--pairs | --at=CPU,CPU,...]\n", argv[0]);
    return 2;
  }
  if (pairs || at) {
    if (!__builtin_cpu_supports("avx512f")) {
      std::fprintf(stderr, "%s needs AVX-512\n", argv[1]);
      return 1;
    }
    return pairs ? ListSharedCores() : PrintAddRatesAt(at_cpus);
  }
  if (__builtin_cpu_supports("avx2"))
    std::printf("256-bit add, 12 chains  %5.2f per ns\n", ops_per_ns(ymm_add_chains));
  if (__builtin_cpu_supports("avx512f")) {
    std::printf("512-bit add, 12 chains  %5.2f per ns\n", ops_per_ns(zmm_add_chains));
    std::printf("512-bit mul, 12 chains  %5.2f per ns\n", ops_per_ns(zmm_mul_chains));
    const double dependent = ops_per_ns(zmm_add_chain);
    std::printf("512-bit add, one chain  %5.2f per ns (%.2f ns each)\n", dependent,
                1.0 / dependent);
    std::printf("512-bit load, in a line %5.2f per ns\n", ops_per_ns(zmm_loads_in_line));
    std::printf("512-bit load, 2 lines   %5.2f per ns\n", ops_per_ns(zmm_loads_across_lines));
    std::printf("512-bit load, half each %5.2f per ns\n", ops_per_ns(zmm_loads_mixed));
    std::printf("256-bit load, in a line %5.2f per ns\n", ops_per_ns(ymm_loads_in_line));
    std::printf("256-bit load, 2 lines   %5.2f per ns\n", ops_per_ns(ymm_loads_across_lines));
    std::printf("16-lane gather          %5.2f per ns\n", ops_per_ns(zmm_gathers, kIterations / 16));
  }
  return 0;
}
