// The machine figures behind the bound in docs/performance.md: how many
// 512-bit and 256-bit additions and multiplications one core completes per
// nanosecond with enough independent chains, how many dependent additions
// (the latency of one running sum), and how many 512-bit loads from the L1
// cache, each within one cache line or across two (as the unaligned loads
// of image taps mostly are) or half of each. x86 only; pin it to one core:
//
//   taskset -c 14 build/bench/symwarp_vector_throughput
//
// The loops are written in assembly so that the compiler can neither drop
// nor reorder the operations, and they need no vector flags to build.
#include <chrono>
#include <cstdio>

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

// Twelve independent 512-bit loads from p + first + 64 * k (k = 0..11): with
// first = 4 every one of them spans two cache lines.
#define SYMWARP_LOAD(first, k) "vmovups " #first "+64*" #k "(%1), %%zmm" #k "\n"
// Loads 1, 3, ... from `odd` on, 2, 4, ... from `even` on.
#define SYMWARP_LOADS_FROM(odd, even)                                                     \
  SYMWARP_LOAD(odd, 1) SYMWARP_LOAD(even, 2) SYMWARP_LOAD(odd, 3)                         \
  SYMWARP_LOAD(even, 4) SYMWARP_LOAD(odd, 5) SYMWARP_LOAD(even, 6)                        \
  SYMWARP_LOAD(odd, 7) SYMWARP_LOAD(even, 8) SYMWARP_LOAD(odd, 9)                         \
  SYMWARP_LOAD(even, 10) SYMWARP_LOAD(odd, 11) SYMWARP_LOAD(even, 12)
alignas(64) float g_lines[16 * 14];
#define SYMWARP_LOAD_LOOP(name, body)                                                   \
  void name(long n) {                                                                   \
    __asm__ volatile("1:\n" body "dec %0\njnz 1b\nvzeroall"                             \
                     : "+r"(n)                                                          \
                     : "r"(g_lines)                                                     \
                     : SYMWARP_CLOBBERS, "memory", "cc");                               \
  }
SYMWARP_LOAD_LOOP(zmm_loads_in_line, SYMWARP_LOADS_FROM(0, 0))
SYMWARP_LOAD_LOOP(zmm_loads_across_lines, SYMWARP_LOADS_FROM(4, 4))
// Every other load across two lines: whether the two kinds' times add up.
SYMWARP_LOAD_LOOP(zmm_loads_mixed, SYMWARP_LOADS_FROM(0, 4))

// Vector operations per ns of `rounds_of_twelve`, best of 5.
double ops_per_ns(void (*rounds_of_twelve)(long)) {
  double best = 1e30;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    rounds_of_twelve(kIterations);
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    if (ns < best) best = ns;
  }
  return 12.0 * double(kIterations) / best;
}

}  // namespace

int main() {
  __builtin_cpu_init();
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
  }
  return 0;
}
