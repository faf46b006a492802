// SPDX-License-Identifier: Apache-2.0
// The scratch memory of one warp call, owned in one place: the knot-row map,
// the knot-column map with the field sampler's column half built from it,
// and the Lanczos table when the call samples with Lanczos-3.
#ifndef SYMWARP_WARP_CALL_SCRATCH_H
#define SYMWARP_WARP_CALL_SCRATCH_H

#include <cstdint>

#include "grid/field_sampler.h"

namespace symwarp {

// Built on the caller's thread before the parallel loop, only read while it
// runs, and released when it goes out of scope, whichever way the call ends.
// Everything comes from std::malloc, not operator new: a refusal is a status
// for the caller, never an exception through the C entry points, and it is
// the call the allocation-failure test intercepts.
class CallScratch {
 public:
  CallScratch() = default;
  ~CallScratch();
  CallScratch(const CallScratch&) = delete;
  CallScratch& operator=(const CallScratch&) = delete;

  // Once per scratch, with positive sizes and the knots present (the entry
  // points checked them). Asks for the row map and the column block, fills
  // both, then asks for the table and fills it. False when the heap refused a
  // request: nothing but scratch has been written, and the destructor
  // releases what was obtained.
  bool build(int32_t height, int32_t width, const float* knots_y, int32_t grid_h,
             const float* knots_x, int32_t grid_w, bool lanczos) noexcept;

  const float* row_map() const { return row_map_; }
  FieldColumns columns() const { return field_columns(col_first_, col_weights_, width_); }
  // Null unless built for Lanczos-3.
  const float* lanczos_table() const { return lanczos_table_; }

 private:
  int64_t width_ = 0;
  float* row_map_ = nullptr;  // height floats
  // One allocation for the column arrays, each piece given its own type:
  // the knot-column map (width floats), then what build_field_columns
  // derives from it.
  void* column_block_ = nullptr;
  float* col_weights_ = nullptr;  // 4 x width floats
  int32_t* col_first_ = nullptr;  // width first taps
  float* lanczos_table_ = nullptr;
};

}  // namespace symwarp

#endif
