// SPDX-License-Identifier: Apache-2.0
// The conformance cases (tests/data/warp-cases.bin): calls with the status
// and the outputs recorded for them, read from the file and replayed. No test
// framework; a malformed file aborts the program.
#ifndef SYMWARP_TESTS_HARNESS_CONFORMANCE_CASES_H
#define SYMWARP_TESTS_HARNESS_CONFORMANCE_CASES_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "call_harness.h"

namespace symwarp_harness {

// A call and the result recorded for it: its status, and the outputs it
// must leave (as they were before the call when it fails).
struct WarpCase {
  WarpCall call;
  WarpResult want;
};

// Runs the case's call into outputs as the recorded call found them when it
// fails (the recorded outputs, which it must leave alone), else into outputs
// of -7 that it must overwrite.
inline WarpResult replay(const WarpCase& c) {
  const bool fails = c.want.status != SYMWARP_OK;
  WarpResult r{-1, fails ? c.want.dst0 : std::vector<float>(c.want.dst0.size(), -7.0f),
               fails ? c.want.dst1 : std::vector<float>(c.want.dst1.size(), -7.0f)};
  r.status = call_warp(c.call, arrays_of(c.call, r.dst0.data(), r.dst1.data()));
  return r;
}

namespace conformance_file {

class Reader {
 public:
  explicit Reader(const std::string& path) : in_(path, std::ios::binary) {
    if (!in_) fail("cannot open " + path);
  }
  int32_t i32() {
    int32_t v;
    read(&v, sizeof v);
    return v;
  }
  std::vector<float> floats(int64_t n) {
    if (n < 0) fail("negative array length");
    std::vector<float> v(static_cast<size_t>(n));
    read(v.data(), v.size() * sizeof(float));
    return v;
  }
  void read(void* p, size_t n) {
    if (!in_.read(static_cast<char*>(p), static_cast<std::streamsize>(n))) fail("truncated file");
  }
  [[noreturn]] static void fail(const std::string& why) {
    std::fprintf(stderr, "conformance file: %s\n", why.c_str());
    std::abort();
  }

 private:
  std::ifstream in_;
};

}  // namespace conformance_file

// Every case of the file at `path`.
inline std::vector<WarpCase> read_warp_cases(const std::string& path) {
  conformance_file::Reader r(path);
  char magic[4];
  r.read(magic, 4);
  if (std::memcmp(magic, "SWV1", 4) != 0) conformance_file::Reader::fail("bad magic");
  const int32_t count = r.i32();
  std::vector<WarpCase> cases;
  for (int32_t i = 0; i < count; ++i) {
    WarpCase c;
    WarpCall& call = c.call;
    call.batch_entry = r.i32() != 0;
    call.batch = r.i32();
    call.height = r.i32();
    call.width = r.i32();
    call.grid_h = r.i32();
    call.grid_w = r.i32();
    call.use_lanczos = r.i32();
    call.shared_grid = r.i32();
    c.want.status = r.i32();
    call.knots_y = r.floats(call.grid_h);
    call.knots_x = r.floats(call.grid_w);
    int64_t field = int64_t{call.grid_h} * call.grid_w;
    if (call.batch_entry && call.shared_grid == 0) field *= call.batch;
    call.disp_y = r.floats(field);
    call.disp_x = r.floats(field);
    const int64_t frames = int64_t{call.batch} * call.height * call.width;
    call.src0 = r.floats(frames);
    call.src1 = r.floats(frames);
    c.want.dst0 = r.floats(frames);
    c.want.dst1 = r.floats(frames);
    cases.push_back(std::move(c));
  }
  return cases;
}

}  // namespace symwarp_harness

#endif
