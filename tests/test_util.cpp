// SPDX-License-Identifier: Apache-2.0
#include "test_util.h"

#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace symwarp_test {

ThreadCount::ThreadCount(int n) : saved_(omp_get_max_threads()) { omp_set_num_threads(n); }
ThreadCount::~ThreadCount() { omp_set_num_threads(saved_); }

namespace {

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

}  // namespace

std::vector<WarpCase> read_warp_cases(const std::string& path) {
  Reader r(path);
  char magic[4];
  r.read(magic, 4);
  if (std::memcmp(magic, "SWV1", 4) != 0) Reader::fail("bad magic");
  const int32_t count = r.i32();
  std::vector<WarpCase> cases;
  for (int32_t i = 0; i < count; ++i) {
    WarpCase c;
    symwarp_harness::WarpCall& call = c.call;
    call.batch_entry = r.i32() != 0;
    call.batch = r.i32();
    call.height = r.i32();
    call.width = r.i32();
    call.grid_h = r.i32();
    call.grid_w = r.i32();
    call.use_lanczos = r.i32();
    call.shared_grid = r.i32();
    c.status = r.i32();
    call.knots_y = r.floats(call.grid_h);
    call.knots_x = r.floats(call.grid_w);
    int64_t field = int64_t{call.grid_h} * call.grid_w;
    if (call.batch_entry && call.shared_grid == 0) field *= call.batch;
    call.disp_y = r.floats(field);
    call.disp_x = r.floats(field);
    const int64_t frames = int64_t{call.batch} * call.height * call.width;
    call.src0 = r.floats(frames);
    call.src1 = r.floats(frames);
    c.dst0 = r.floats(frames);
    c.dst1 = r.floats(frames);
    cases.push_back(std::move(c));
  }
  return cases;
}

std::string data_path(const std::string& name) { return std::string(SYMWARP_TEST_DATA) + "/" + name; }

}  // namespace symwarp_test
