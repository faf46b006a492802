// SPDX-License-Identifier: Apache-2.0
// Every conformance case through the entry point it names, bit for bit, on
// one, two and more threads than rows.
#include <gtest/gtest.h>

#include <vector>

#include "conformance_cases.h"
#include "symwarp.h"
#include "test_util.h"

namespace {

using symwarp_harness::WarpCase;

const std::vector<WarpCase>& cases() {
  static const std::vector<WarpCase> all =
      symwarp_harness::read_warp_cases(symwarp_test::data_path("warp-cases.bin"));
  return all;
}

TEST(Conformance, FileHoldsCases) { ASSERT_GT(cases().size(), 0u); }

TEST(Conformance, EveryCaseBitExactOnAnyThreadCount) {
  for (int threads : {1, 2, 17}) {
    symwarp_test::ThreadCount team(threads);
    for (size_t i = 0; i < cases().size(); ++i) {
      const WarpCase& c = cases()[i];
      // A failing call must leave the outputs as they were; the file stores
      // them as they were before the call.
      EXPECT_EQ(symwarp_harness::bit_difference(replay(c), c.want), "")
          << "case " << i << " threads " << threads << ": " << describe(c.call);
    }
  }
}

}  // namespace
