// SPDX-License-Identifier: Apache-2.0
// Every conformance case through the entry point it names, bit for bit, on
// one, two and more threads than rows.
#include <gtest/gtest.h>

#include <vector>

#include "symwarp.h"
#include "test_util.h"

namespace {

using symwarp_harness::arrays_of;
using symwarp_harness::call_warp;
using symwarp_harness::first_bit_difference;
using symwarp_test::WarpCase;

const std::vector<WarpCase>& cases() {
  static const std::vector<WarpCase> all =
      symwarp_test::read_warp_cases(symwarp_test::data_path("warp-cases.bin"));
  return all;
}

TEST(Conformance, FileHoldsCases) { ASSERT_GT(cases().size(), 0u); }

TEST(Conformance, EveryCaseBitExactOnAnyThreadCount) {
  for (int threads : {1, 2, 17}) {
    symwarp_test::ThreadCount team(threads);
    for (size_t i = 0; i < cases().size(); ++i) {
      const WarpCase& c = cases()[i];
      SCOPED_TRACE(testing::Message() << "case " << i << " threads " << threads << " batch "
                                      << c.call.batch_entry << " lanczos " << c.call.use_lanczos
                                      << " " << c.call.height << "x" << c.call.width);
      // A failing call must leave the outputs as they were; the file stores
      // them as they were before the call.
      std::vector<float> out0 = c.status ? c.dst0 : std::vector<float>(c.dst0.size(), -7.0f);
      std::vector<float> out1 = c.status ? c.dst1 : std::vector<float>(c.dst1.size(), -7.0f);
      ASSERT_EQ(call_warp(c.call, arrays_of(c.call, out0.data(), out1.data())), c.status);
      EXPECT_EQ(first_bit_difference(out0.data(), c.dst0.data(), out0.size()), -1) << "dst0";
      EXPECT_EQ(first_bit_difference(out1.data(), c.dst1.data(), out1.size()), -1) << "dst1";
    }
  }
}

}  // namespace
