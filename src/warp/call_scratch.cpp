// SPDX-License-Identifier: Apache-2.0
// Allocation, filling and release of a call's scratch memory (call_scratch.h).
#include "warp/call_scratch.h"

#include <cstddef>
#include <cstdlib>
#include <new>

#include "grid/knot_map.h"
#include "kernels/lanczos.h"

namespace symwarp {
namespace {

// The column block holds five floats and one first tap per column, the
// first taps last, so they start where a float would.
static_assert(sizeof(int32_t) == sizeof(float) && alignof(int32_t) <= alignof(float),
              "the first taps follow the floats in the column block");
constexpr size_t kColumnBlockBytes = 5 * sizeof(float) + sizeof(int32_t);

// Begins the lifetime of `count` T at `storage` and returns the first; T is
// trivial, so nothing runs. The counts come from a block the heap granted,
// so the array-size check of the expression can never throw.
template <class T>
T* array_at(void* storage, size_t count) {
  return ::new (storage) T[count];
}

}  // namespace

CallScratch::~CallScratch() {
  // The table, then the row map, then the columns; free(nullptr) is a no-op,
  // so this serves a build that failed half way too.
  std::free(lanczos_table_);
  std::free(row_map_);
  std::free(column_block_);
}

bool CallScratch::build(int32_t height, int32_t width, const float* knots_y, int32_t grid_h,
                        const float* knots_x, int32_t grid_w, bool lanczos) noexcept {
  const size_t rows = static_cast<size_t>(height);
  const size_t columns = static_cast<size_t>(width);
  width_ = width;
  // Both requests are made before either is examined.
  row_map_ = static_cast<float*>(std::malloc(sizeof(float) * rows));
  column_block_ = std::malloc(kColumnBlockBytes * columns);
  if (!row_map_ || !column_block_) return false;

  float* col_map = array_at<float>(column_block_, columns);
  col_weights_ = array_at<float>(col_map + columns, 4 * columns);
  col_first_ = array_at<int32_t>(col_weights_ + 4 * columns, columns);
  build_knot_map(row_map_, height, knots_y, grid_h);
  build_knot_map(col_map, width, knots_x, grid_w);
  build_field_columns(col_map, width, col_first_, col_weights_);

  if (lanczos) {
    lanczos_table_ = static_cast<float*>(std::malloc(sizeof(float) * kLanczosTableFloats));
    if (!lanczos_table_) return false;
    build_lanczos_table(lanczos_table_, kLanczosResolution);
  }
  return true;
}

}  // namespace symwarp
