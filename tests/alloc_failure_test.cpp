// SPDX-License-Identifier: Apache-2.0
// Scratch allocations that really fail: this program is linked with
// -Wl,--wrap=malloc,--wrap=free so every malloc the library makes can be
// refused, and every free checked against it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "call_harness.h"
#include "symwarp.h"
#include "symwarp_ext.h"

extern "C" void* __real_malloc(size_t);
extern "C" void __real_free(void*);

namespace {
int g_fail_at = -1;  // index of the malloc to refuse within the armed call; -1: none
int g_mallocs = 0;
int g_live = 0;      // blocks obtained minus blocks released while armed
bool g_armed = false;
}  // namespace

extern "C" void* __wrap_malloc(size_t n) {
  if (!g_armed) return __real_malloc(n);
  if (g_mallocs++ == g_fail_at) return nullptr;
  void* p = __real_malloc(n);
  if (p) ++g_live;
  return p;
}

extern "C" void __wrap_free(void* p) {
  if (g_armed && p) --g_live;
  __real_free(p);
}

namespace {

using symwarp_harness::arrays_of;
using symwarp_harness::call_warp;
using symwarp_harness::WarpArrays;
using symwarp_harness::WarpCall;

struct Armed {
  explicit Armed(int fail_at) {
    g_fail_at = fail_at;
    g_mallocs = 0;
    g_live = 0;
    g_armed = true;
  }
  ~Armed() { g_armed = false; }
};

// Each way into the warp; the extension's goes through the same checked call
// with its border mode and time.
struct Entry {
  const char* name;
  bool batch_entry;
  int32_t border;
  float time;
};
const Entry kEntries[] = {
    {"fused_symmetric_warp", false, SYMWARP_BORDER_ZEROS, 0.5f},
    {"fused_symmetric_warp_batch", true, SYMWARP_BORDER_ZEROS, 0.5f},
    {"symwarp_ext_warp_batch", true, SYMWARP_BORDER_REFLECT, 0.25f},
};

TEST(AllocationFailure, EveryScratchAllocationCanFailCleanly) {
  const int h = 6, w = 7;
  for (const Entry& entry : kEntries)
    for (int32_t lanczos : {0, 1}) {
      SCOPED_TRACE(testing::Message() << entry.name << (lanczos ? ", lanczos" : ", cubic"));
      WarpCall c;
      c.batch_entry = entry.batch_entry;
      c.height = h;
      c.width = w;
      c.grid_h = c.grid_w = 2;
      c.use_lanczos = lanczos;
      c.border = entry.border;
      c.time = entry.time;
      c.src0 = c.src1 = std::vector<float>(h * w, 1.0f);
      c.disp_y = c.disp_x = std::vector<float>(4, 0.5f);
      c.knots_y = {0, 5};
      c.knots_x = {0, 6};
      int mallocs = 0;
      {
        std::vector<float> d0(h * w), d1(h * w);
        const WarpArrays arrays = arrays_of(c, d0.data(), d1.data());
        Armed count_only(-1);
        const int32_t status = call_warp(c, arrays);
        mallocs = g_mallocs;
        ASSERT_EQ(status, SYMWARP_OK);
        ASSERT_EQ(g_live, 0) << "a successful call leaks";
      }
      // Row map, column map, and the Lanczos table when asked for.
      ASSERT_EQ(mallocs, lanczos ? 3 : 2);
      for (int fail_at = 0; fail_at < mallocs; ++fail_at) {
        std::vector<float> d0(h * w, -3.0f), d1(h * w, -3.0f);
        const WarpArrays arrays = arrays_of(c, d0.data(), d1.data());
        int32_t status;
        {
          Armed armed(fail_at);
          status = call_warp(c, arrays);
        }
        EXPECT_EQ(status, SYMWARP_ERROR) << "failing malloc " << fail_at;
        EXPECT_EQ(g_live, 0) << "leak after failing malloc " << fail_at;
        for (int i = 0; i < h * w; ++i)
          ASSERT_TRUE(d0[i] == -3.0f && d1[i] == -3.0f) << "output written, malloc " << fail_at;
      }
    }
}

}  // namespace
