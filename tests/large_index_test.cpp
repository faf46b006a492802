// SPDX-License-Identifier: Apache-2.0
// The 64-bit index paths at full size, opt in (SYMWARP_TEST_LARGE=1): a frame
// of more than 2^31 elements, and a batch of more than 2^31 rows whose last
// per-item field starts beyond 2^31 floats.
//
// Each array is 8 GiB of address space but a few MiB of memory: its middle
// maps one 2 MiB block again and again, so every row (or item) in it reads,
// and writes, the same memory. The inputs repeat with that period, so every
// row (item) of the middle gets the same result and the shared block must
// end up holding it. The first and last rows (items) are private memory and
// are checked one by one: the far end lies past every 32-bit index. Each
// array sits between 16 GiB of inaccessible address space, where a 32-bit
// index that wrapped would land.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "call_harness.h"
#include "symwarp.h"
#include "test_util.h"
#include "warp/dispatch.h"

namespace {

using symwarp_harness::bits;
using symwarp_harness::ForcedTarget;
using symwarp_harness::random_floats;

constexpr size_t kPeriodFloats = size_t(1) << 19;  // 2 MiB
constexpr size_t kGuardBytes = size_t(16) << 30;

bool large_tests_enabled() {
  const char* v = std::getenv("SYMWARP_TEST_LARGE");
  return v && std::strcmp(v, "1") == 0;
}

// `count` floats; element i holds period[i % period.size()]. The first and
// last `edge` floats are private, the middle repeats one shared block.
class RepeatingFloats {
 public:
  RepeatingFloats(size_t count, const std::vector<float>& period, size_t edge)
      : count_(count), edge_(edge) {
    const size_t bytes = count * sizeof(float);
    const size_t block = block_bytes_ = period.size() * sizeof(float);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (block % page || (edge * sizeof(float)) % page || bytes % page || 2 * edge > count ||
        edge % period.size())
      std::abort();
    reserved_ = bytes + 2 * kGuardBytes;
    char* base = static_cast<char*>(mmap(nullptr, reserved_, PROT_NONE,
                                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    if (base == MAP_FAILED) std::abort();
    base_ = base;
    data_ = reinterpret_cast<float*>(base + kGuardBytes);

    fd_ = memfd_create("repeating-floats", 0);
    if (fd_ < 0 || ftruncate(fd_, static_cast<off_t>(block)) != 0) std::abort();
    void* b = mmap(nullptr, block, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (b == MAP_FAILED) std::abort();
    block_ = static_cast<float*>(b);
    std::memcpy(block_, period.data(), block);

    const size_t edge_bytes = edge * sizeof(float);
    map_private(0, edge_bytes);
    for (size_t at = edge_bytes; at < bytes - edge_bytes; at += block) {
      const size_t len = std::min(block, bytes - edge_bytes - at);
      if (mmap(base + kGuardBytes + at, len, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd_,
               0) == MAP_FAILED)
        std::abort();
    }
    map_private(bytes - edge_bytes, edge_bytes);
    for (size_t i = 0; i < edge; ++i) {
      data_[i] = period[i % period.size()];
      data_[count - edge + i] = period[(count - edge + i) % period.size()];
    }
  }
  RepeatingFloats(const RepeatingFloats&) = delete;
  RepeatingFloats& operator=(const RepeatingFloats&) = delete;
  ~RepeatingFloats() {
    munmap(block_, block_bytes_);
    munmap(base_, reserved_);
    close(fd_);
  }

  float* data() { return data_; }
  const float* head() const { return data_; }
  const float* tail() const { return data_ + count_ - edge_; }
  const float* block() const { return block_; }  // what every middle period holds

 private:
  void map_private(size_t at, size_t len) {
    if (mmap(static_cast<char*>(base_) + kGuardBytes + at, len, PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
      std::abort();
  }

  size_t count_, edge_, block_bytes_ = 0, reserved_ = 0;
  void* base_ = nullptr;
  float* data_ = nullptr;
  float* block_ = nullptr;
  int fd_ = -1;
};

std::vector<float> repeat(const std::vector<float>& unit, size_t count) {
  std::vector<float> v(count);
  for (size_t i = 0; i < count; ++i) v[i] = unit[i % unit.size()];
  return v;
}

const float kSentinel = symwarp_harness::from_bits(0x7fa5a5a5u);

// The first n floats at `got` must carry the bits of those at `want`.
void expect_floats(const float* got, const float* want, size_t n, const char* where) {
  EXPECT_EQ(symwarp_harness::bit_difference(got, want, n, where), "");
}

// A frame of 2^21 + 1 rows of 1024 identical columns (2^31 + 1024 elements)
// under one uniform shift. Rows away from the top and bottom edges all warp
// alike, so a small frame of the same rows gives every expected row.
TEST(LargeIndex, FrameAboveTwoToThe31Elements) {
  if (!large_tests_enabled()) GTEST_SKIP() << "set SYMWARP_TEST_LARGE=1 to run";
  constexpr int32_t kWidth = 1024, kHeight = (1 << 21) + 1, kEdgeRows = 512;
  constexpr int32_t kSmallHeight = 2 * kEdgeRows + 512;  // edges plus one period of rows
  const size_t count = size_t(kHeight) * kWidth;
  const std::vector<float> row0 = random_floats(kWidth, 1, -1, 1);
  const std::vector<float> row1 = random_floats(kWidth, 2, -1, 1);
  const float disp_y[] = {5.0f}, disp_x[] = {-3.0f}, knot[] = {0.0f};

  for (int32_t lanczos : {0, 1}) {
    // Top kEdgeRows, one middle period, bottom kEdgeRows of the large frame.
    const std::vector<float> small0 = repeat(row0, size_t(kSmallHeight) * kWidth);
    const std::vector<float> small1 = repeat(row1, small0.size());
    std::vector<float> want0(small0.size()), want1(small0.size());
    {
      ForcedTarget forced(symwarp::kPortableTarget);
      ASSERT_EQ(fused_symmetric_warp(small0.data(), small1.data(), want0.data(), want1.data(),
                                     disp_y, disp_x, kSmallHeight, kWidth, 1, 1, knot, knot,
                                     lanczos),
                SYMWARP_OK);
    }
    const size_t edge = size_t(kEdgeRows) * kWidth;
    for (int64_t target : symwarp::available_targets_for_test()) {
      SCOPED_TRACE(testing::Message() << symwarp::target_name_for_test(target)
                                      << (lanczos ? ", lanczos" : ", cubic"));
      ForcedTarget forced(target);
      RepeatingFloats src0(count, repeat(row0, kPeriodFloats), edge);
      RepeatingFloats src1(count, repeat(row1, kPeriodFloats), edge);
      const std::vector<float> unwritten(kPeriodFloats, kSentinel);
      RepeatingFloats dst0(count, unwritten, edge), dst1(count, unwritten, edge);
      ASSERT_EQ(fused_symmetric_warp(src0.data(), src1.data(), dst0.data(), dst1.data(), disp_y,
                                     disp_x, kHeight, kWidth, 1, 1, knot, knot, lanczos),
                SYMWARP_OK);
      const size_t bottom = want0.size() - edge;
      expect_floats(dst0.head(), want0.data(), edge, "dst0 top rows");
      expect_floats(dst1.head(), want1.data(), edge, "dst1 top rows");
      expect_floats(dst0.block(), want0.data() + edge, kPeriodFloats, "dst0 middle rows");
      expect_floats(dst1.block(), want1.data() + edge, kPeriodFloats, "dst1 middle rows");
      expect_floats(dst0.tail(), want0.data() + bottom, edge, "dst0 bottom rows");
      expect_floats(dst1.tail(), want1.data() + bottom, edge, "dst1 bottom rows");
    }
  }
}

// 2^21 + 1 items of 1024 x 1 pixels (2^31 + 1024 rows in all), each with its
// own 32 x 32 field, all items alike: every item must come out as one single
// call on one item does.
TEST(LargeIndex, BatchAboveTwoToThe31RowsWithPerItemFields) {
  if (!large_tests_enabled()) GTEST_SKIP() << "set SYMWARP_TEST_LARGE=1 to run";
  constexpr int32_t kBatch = (1 << 21) + 1, kHeight = 1024, kWidth = 1, kGrid = 32;
  constexpr size_t kItem = size_t(kHeight) * kWidth, kField = size_t(kGrid) * kGrid;
  const size_t count = size_t(kBatch) * kItem, fields = size_t(kBatch) * kField;
  const std::vector<float> item0 = random_floats(kItem, 3, -1, 1);
  const std::vector<float> item1 = random_floats(kItem, 4, -1, 1);
  const std::vector<float> field_y = random_floats(kField, 5, -9, 9);
  const std::vector<float> field_x = random_floats(kField, 6, -2, 2);
  std::vector<float> knots_y(kGrid), knots_x(kGrid);
  for (int32_t i = 0; i < kGrid; ++i) {
    knots_y[i] = -3.0f + 33.5f * static_cast<float>(i);
    knots_x[i] = -16.0f + static_cast<float>(i);
  }
  const size_t edge = 4 * kPeriodFloats;  // 2048 items at each end

  for (int32_t lanczos : {0, 1}) {
    std::vector<float> want0(kItem), want1(kItem);
    {
      ForcedTarget forced(symwarp::kPortableTarget);
      ASSERT_EQ(fused_symmetric_warp(item0.data(), item1.data(), want0.data(), want1.data(),
                                     field_y.data(), field_x.data(), kHeight, kWidth, kGrid, kGrid,
                                     knots_y.data(), knots_x.data(), lanczos),
                SYMWARP_OK);
    }
    const std::vector<float> every0 = repeat(want0, edge), every1 = repeat(want1, edge);
    for (int64_t target : symwarp::available_targets_for_test()) {
      SCOPED_TRACE(testing::Message() << symwarp::target_name_for_test(target)
                                      << (lanczos ? ", lanczos" : ", cubic"));
      ForcedTarget forced(target);
      RepeatingFloats src0(count, repeat(item0, kPeriodFloats), edge);
      RepeatingFloats src1(count, repeat(item1, kPeriodFloats), edge);
      RepeatingFloats dy(fields, repeat(field_y, kPeriodFloats), edge);
      RepeatingFloats dx(fields, repeat(field_x, kPeriodFloats), edge);
      const std::vector<float> unwritten(kPeriodFloats, kSentinel);
      RepeatingFloats dst0(count, unwritten, edge), dst1(count, unwritten, edge);
      ASSERT_EQ(fused_symmetric_warp_batch(src0.data(), src1.data(), dst0.data(), dst1.data(),
                                           dy.data(), dx.data(), kBatch, kHeight, kWidth, kGrid,
                                           kGrid, knots_y.data(), knots_x.data(), lanczos, 0),
                SYMWARP_OK);
      expect_floats(dst0.head(), every0.data(), edge, "dst0 first items");
      expect_floats(dst1.head(), every1.data(), edge, "dst1 first items");
      expect_floats(dst0.block(), every0.data(), kPeriodFloats, "dst0 middle items");
      expect_floats(dst1.block(), every1.data(), kPeriodFloats, "dst1 middle items");
      expect_floats(dst0.tail(), every0.data(), edge, "dst0 last items");
      expect_floats(dst1.tail(), every1.data(), edge, "dst1 last items");
    }
  }
}

}  // namespace
