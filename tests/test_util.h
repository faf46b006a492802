// SPDX-License-Identifier: Apache-2.0
// Helpers the test programs share beyond the harness (tests/harness, which
// fuzzers and benchmarks share too): guard-page buffers, thread counts, the
// digest of recorded results and the path of the recorded data.
#ifndef SYMWARP_TESTS_TEST_UTIL_H
#define SYMWARP_TESTS_TEST_UTIL_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "call_harness.h"

namespace symwarp_test {

// A float array placed flush against an unmapped page, after its last element
// (kEnd) or before its first (kStart), so that any read past that end faults.
class GuardedFloats {
 public:
  enum Side { kEnd, kStart };

  GuardedFloats(const float* values, size_t count, Side side = kEnd) { init(count, side, values); }
  GuardedFloats(const std::vector<float>& v, Side side = kEnd) { init(v.size(), side, v.data()); }
  GuardedFloats(const GuardedFloats&) = delete;
  GuardedFloats& operator=(const GuardedFloats&) = delete;
  ~GuardedFloats() { munmap(base_, mapped_); }

  float* data() { return data_; }
  const float* data() const { return data_; }
  size_t size() const { return count_; }
  std::vector<float> to_vector() const { return std::vector<float>(data_, data_ + count_); }

 private:
  void init(size_t count, Side side, const float* values) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = count * sizeof(float);
    const size_t body = (bytes + page - 1) / page * page;
    mapped_ = body + 2 * page;
    void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) abort();
    base_ = static_cast<char*>(p);
    mprotect(base_, page, PROT_NONE);
    mprotect(base_ + page + body, page, PROT_NONE);
    char* start = side == kEnd ? base_ + page + body - bytes : base_ + page;
    data_ = reinterpret_cast<float*>(start);
    count_ = count;
    if (values && count) std::memcpy(data_, values, bytes);
  }

  char* base_ = nullptr;
  size_t mapped_ = 0;
  float* data_ = nullptr;
  size_t count_ = 0;
};

// Sets the OpenMP team size for the calls made while it lives.
class ThreadCount {
 public:
  explicit ThreadCount(int n);
  ~ThreadCount();

 private:
  int saved_;
};

// FNV-1a, 64 bits, over the little-endian bytes of 32-bit words: the digest
// of results recorded on x86-64 (tests/data) that other platforms reproduce.
class Digest {
 public:
  void add(uint32_t word) {
    for (int shift = 0; shift < 32; shift += 8) {
      hash_ ^= (word >> shift) & 0xffu;
      hash_ *= 0x100000001b3ull;
    }
  }
  void add(const std::vector<float>& v) {
    add(static_cast<uint32_t>(v.size()));
    for (float f : v) add(symwarp_harness::bits(f));
  }
  uint64_t value() const { return hash_; }

 private:
  uint64_t hash_ = 0xcbf29ce484222325ull;
};

// Path of a file in tests/data.
std::string data_path(const std::string& name);

}  // namespace symwarp_test

#endif
