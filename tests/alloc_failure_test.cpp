// Scratch allocations that really fail: this program is linked with
// -Wl,--wrap=malloc,--wrap=free so every malloc the library makes can be
// refused, and every free checked against it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "symwarp.h"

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

struct Armed {
  explicit Armed(int fail_at) {
    g_fail_at = fail_at;
    g_mallocs = 0;
    g_live = 0;
    g_armed = true;
  }
  ~Armed() { g_armed = false; }
};

TEST(AllocationFailure, EveryScratchAllocationCanFailCleanly) {
  const int h = 6, w = 7;
  std::vector<float> src(h * w, 1.0f), field(4, 0.5f), ky = {0, 5}, kx = {0, 6};
  for (int32_t lanczos : {0, 1})
    for (int32_t batch : {0, 1}) {  // 0: single call, 1: batch call
      int mallocs = 0;
      {
        std::vector<float> d0(h * w), d1(h * w);
        Armed count_only(-1);
        auto status = batch ? fused_symmetric_warp_batch(src.data(), src.data(), d0.data(), d1.data(),
                                                         field.data(), field.data(), 1, h, w, 2, 2,
                                                         ky.data(), kx.data(), lanczos, 1)
                            : fused_symmetric_warp(src.data(), src.data(), d0.data(), d1.data(),
                                                   field.data(), field.data(), h, w, 2, 2,
                                                   ky.data(), kx.data(), lanczos);
        mallocs = g_mallocs;
        ASSERT_EQ(status, SYMWARP_OK);
        ASSERT_EQ(g_live, 0) << "a successful call leaks";
      }
      // Row map, column map, and the Lanczos table when asked for.
      ASSERT_EQ(mallocs, lanczos ? 3 : 2);
      for (int fail_at = 0; fail_at < mallocs; ++fail_at) {
        std::vector<float> d0(h * w, -3.0f), d1(h * w, -3.0f);
        int32_t status;
        {
          Armed armed(fail_at);
          status = batch ? fused_symmetric_warp_batch(src.data(), src.data(), d0.data(), d1.data(),
                                                      field.data(), field.data(), 1, h, w, 2, 2,
                                                      ky.data(), kx.data(), lanczos, 1)
                         : fused_symmetric_warp(src.data(), src.data(), d0.data(), d1.data(),
                                                field.data(), field.data(), h, w, 2, 2,
                                                ky.data(), kx.data(), lanczos);
        }
        EXPECT_EQ(status, SYMWARP_ERROR) << "failing malloc " << fail_at;
        EXPECT_EQ(g_live, 0) << "leak after failing malloc " << fail_at;
        for (int i = 0; i < h * w; ++i)
          ASSERT_TRUE(d0[i] == -3.0f && d1[i] == -3.0f) << "output written, malloc " << fail_at;
      }
    }
}

}  // namespace
