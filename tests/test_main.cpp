// SPDX-License-Identifier: Apache-2.0
// gtest main for every C++ test program. SYMWARP_TEST_FORCE_PORTABLE=1 runs
// the whole program on the portable kernels; the switch lives here, in test
// code: the library itself reads no environment.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "warp/dispatch.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const char* force = std::getenv("SYMWARP_TEST_FORCE_PORTABLE");
  if (force && std::strcmp(force, "1") == 0) {
    symwarp::force_portable_for_test(true);
    std::printf("kernels forced to the portable path\n");
  }
  return RUN_ALL_TESTS();
}
