// Every conformance case through the entry point it names, bit for bit, on
// one, two and more threads than rows.
#include <gtest/gtest.h>

#include <vector>

#include "symwarp.h"
#include "test_util.h"

namespace {

using symwarp_test::first_bit_difference;
using symwarp_test::WarpCase;

const std::vector<WarpCase>& cases() {
  static const std::vector<WarpCase> all =
      symwarp_test::read_warp_cases(symwarp_test::data_path("warp-cases.bin"));
  return all;
}

int32_t run(const WarpCase& c, std::vector<float>& out0, std::vector<float>& out1) {
  if (c.is_batch)
    return fused_symmetric_warp_batch(c.src0.data(), c.src1.data(), out0.data(), out1.data(),
                                      c.disp_y.data(), c.disp_x.data(), c.batch, c.height,
                                      c.width, c.grid_h, c.grid_w, c.knots_y.data(),
                                      c.knots_x.data(), c.use_lanczos, c.shared_grid);
  return fused_symmetric_warp(c.src0.data(), c.src1.data(), out0.data(), out1.data(),
                              c.disp_y.data(), c.disp_x.data(), c.height, c.width, c.grid_h,
                              c.grid_w, c.knots_y.data(), c.knots_x.data(), c.use_lanczos);
}

TEST(Conformance, FileHoldsCases) { ASSERT_GT(cases().size(), 0u); }

TEST(Conformance, EveryCaseBitExactOnAnyThreadCount) {
  for (int threads : {1, 2, 17}) {
    symwarp_test::ThreadCount team(threads);
    for (size_t i = 0; i < cases().size(); ++i) {
      const WarpCase& c = cases()[i];
      SCOPED_TRACE(testing::Message() << "case " << i << " threads " << threads << " batch "
                                      << c.is_batch << " lanczos " << c.use_lanczos << " "
                                      << c.height << "x" << c.width);
      // A failing call must leave the outputs as they were; the file stores
      // them as they were before the call.
      std::vector<float> out0 = c.status ? c.dst0 : std::vector<float>(c.dst0.size(), -7.0f);
      std::vector<float> out1 = c.status ? c.dst1 : std::vector<float>(c.dst1.size(), -7.0f);
      ASSERT_EQ(run(c, out0, out1), c.status);
      EXPECT_EQ(first_bit_difference(out0.data(), c.dst0.data(), out0.size()), -1) << "dst0";
      EXPECT_EQ(first_bit_difference(out1.data(), c.dst1.data(), out1.size()), -1) << "dst1";
    }
  }
}

}  // namespace
