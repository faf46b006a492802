// SPDX-License-Identifier: Apache-2.0
#include "test_util.h"

#include <omp.h>

namespace symwarp_test {

// Records the OpenMP thread limit before changing it, so that the destructor can restore it when
// the scope ends.
ThreadCount::ThreadCount(int n) : saved_(omp_get_max_threads()) { omp_set_num_threads(n); }
ThreadCount::~ThreadCount() { omp_set_num_threads(saved_); }

std::string data_path(const std::string& name) { return std::string(SYMWARP_TEST_DATA) + "/" + name; }

}  // namespace symwarp_test
