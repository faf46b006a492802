// SPDX-License-Identifier: Apache-2.0
// The Lanczos-3 table the warp builds, every entry, against the table built on
// x86-64 with glibc. The kernel's sines come from the C library's sinf, which
// need not be correctly rounded, so another C library may move the last bit of
// some entries; a fault in the table code moves them too. This test pins the
// table and tells the two causes apart.
//
// tests/data/lanczos-table.txt holds a digest of the whole table and, to name
// the entries that moved without storing them, glibc's sinf at each sine
// argument of the table where it is not the correctly rounded sine. The table
// formula evaluated with the correctly rounded sine, patched with those
// results, gives glibc's table back (a test checks this against the digest).
//
// To record the file again (on x86-64 with glibc, after a deliberate change
// of the table):
//   SYMWARP_TEST_RECORD_LANCZOS_TABLE=tests/data/lanczos-table.txt lanczos_table_test
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kernels/lanczos.h"
#include "test_util.h"

namespace {

using symwarp::kLanczosResolution;
using symwarp::kLanczosTableFloats;
using symwarp::kLanczosTaps;
using symwarp_harness::bits;
using symwarp_harness::from_bits;
using symwarp_test::Digest;

constexpr int kRows = kLanczosResolution + 1;

// The table as the warp builds it. NaN-filled first, so that an entry the
// build skips shows as a difference.
std::vector<float> library_table() {
  std::vector<float> table(kLanczosTableFloats, from_bits(0x7fc0deadu));
  symwarp::build_lanczos_table(table.data(), kLanczosResolution);
  return table;
}

uint64_t digest_of(const std::vector<float>& table) {
  Digest d;
  d.add(table);
  return d.value();
}

// How entry (row, tap) is made from the distance d of the tap from the row's
// fraction: 1 below 1e-6, 0 from 3 on, otherwise from sin(f) and sin(g) with
// f = d * pi and g = f / 3.
struct EntryRecipe {
  bool uses_sine;
  float value;  // the entry, when it takes no sine
  float f, g;   // the sine arguments, when it does
};

EntryRecipe recipe_of(int row, int tap) {
  const float t = static_cast<float>(row) / static_cast<float>(kLanczosResolution);
  const float d = std::fabs(t - static_cast<float>(tap - 2));
  if (d < 1e-6f) return {false, 1.0f, 0, 0};
  if (d >= 3.0f) return {false, 0.0f, 0, 0};
  const float f = d * 3.14159265f;
  return {true, 0, f, f / 3.0f};
}

// Entry (row, tap) with the sine `sine`, for every tap (the library computes
// half of them and mirrors the rest).
template <class Sine>
float entry_with(int row, int tap, Sine sine) {
  const EntryRecipe r = recipe_of(row, tap);
  if (!r.uses_sine) return r.value;
  const float a = sine(r.g) / r.g;
  const float b = sine(r.f) / r.f;
  return a * b;
}

template <class Sine>
std::vector<float> table_with(Sine sine) {
  std::vector<float> table(kLanczosTableFloats);
  for (int row = 0; row < kRows; ++row)
    for (int tap = 0; tap < kLanczosTaps; ++tap)
      table[row * kLanczosTaps + tap] = entry_with(row, tap, sine);
  return table;
}

// sinf of this C library, called as the library calls it.
float libc_sin(float x) { return std::sin(x); }

// The correctly rounded sine. The sine of every table argument lies at least
// 2e-5 of a float ulp from a rounding boundary (about 10,000 double ulps), so
// a double sine within a few thousand ulps rounds to the correctly rounded float.
float correct_sin(float x) { return static_cast<float>(std::sin(static_cast<double>(x))); }

// tests/data/lanczos-table.txt: the digest of glibc's table and glibc's sinf
// where it is not correctly rounded (argument bits to result bits).
struct Recorded {
  uint64_t digest = 0;
  std::map<uint32_t, uint32_t> glibc_sinf;

  float glibc_sin(float x) const {
    const auto it = glibc_sinf.find(bits(x));
    return it == glibc_sinf.end() ? correct_sin(x) : from_bits(it->second);
  }
  std::vector<float> glibc_table() const {
    return table_with([this](float x) { return glibc_sin(x); });
  }
};

// 1 to 16 hex digits and nothing else.
bool parse_hex(const std::string& text, uint64_t* value) {
  if (text.empty() || text.size() > 16 ||
      text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return false;
  *value = std::strtoull(text.c_str(), nullptr, 16);
  return true;
}

// Lines "digest <hex>" and "sinf <argument bits> <result bits>"; '#' starts a
// comment. Returns false on a line of any other form.
bool read_recorded(const std::string& path, Recorded* r, std::string* error) {
  auto fail = [error](const std::string& why) {
    *error = why;
    return false;
  };
  std::ifstream in(path);
  if (!in) return fail("cannot open " + path);
  std::string line;
  bool have_digest = false;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string key, a, b, extra;
    fields >> key >> a >> b >> extra;
    uint64_t x = 0, y = 0;
    if (key == "digest" && b.empty() && parse_hex(a, &x)) {
      r->digest = x;
      have_digest = true;
    } else if (key == "sinf" && extra.empty() && parse_hex(a, &x) && parse_hex(b, &y) &&
               x <= 0xffffffffu && y <= 0xffffffffu) {
      r->glibc_sinf[static_cast<uint32_t>(x)] = static_cast<uint32_t>(y);
    } else {
      return fail(path + ": malformed line: " + line);
    }
  }
  if (!have_digest) return fail(path + ": no digest line");
  return true;
}

std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

// A sine argument of the table where this C library's sinf and glibc's differ.
struct MovedSine {
  float x, here, glibc, correct;
};

// One entry that differs from glibc's table, with what the table formula gives
// there with this C library's sinf and with the correctly rounded sine.
struct Difference {
  int row, tap;
  float built, glibc, here, correct;
  std::vector<MovedSine> moved_sines;

  bool traces_to_sinf() const { return bits(built) == bits(here); }
};

struct Comparison {
  std::vector<Difference> differences;
  bool glibc_table_reproduced = true;  // the recorded sinf results give the digest back

  int traced_to_sinf() const {
    int n = 0;
    for (const Difference& d : differences) n += d.traces_to_sinf();
    return n;
  }
  std::string report(size_t shown) const;
};

// Compares `built` with glibc's table, entry by entry; `here_sin` stands for
// the sine of the C library that built it.
template <class Sine>
Comparison compare_with_glibc(const std::vector<float>& built, const Recorded& recorded,
                              Sine here_sin) {
  Comparison c;
  const std::vector<float> glibc = recorded.glibc_table();
  c.glibc_table_reproduced = digest_of(glibc) == recorded.digest;
  for (int row = 0; row < kRows; ++row)
    for (int tap = 0; tap < kLanczosTaps; ++tap) {
      const int e = row * kLanczosTaps + tap;
      if (bits(built[e]) == bits(glibc[e])) continue;
      Difference d{row, tap, built[e], glibc[e], entry_with(row, tap, here_sin),
                   entry_with(row, tap, correct_sin), {}};
      const EntryRecipe r = recipe_of(row, tap);
      if (r.uses_sine)
        for (float x : {r.f, r.g}) {
          const MovedSine m{x, here_sin(x), recorded.glibc_sin(x), correct_sin(x)};
          if (bits(m.here) != bits(m.glibc)) d.moved_sines.push_back(m);
        }
      c.differences.push_back(d);
    }
  return c;
}

std::string Comparison::report(size_t shown) const {
  std::ostringstream s;
  if (!glibc_table_reproduced)
    s << "The recorded sinf results do not give the recorded digest back: the entries below "
         "are measured against a reconstruction that is itself off.\n";
  s << differences.size() << " of " << kLanczosTableFloats
    << " entries differ from the table built on x86-64 with glibc:\n";
  for (size_t i = 0; i < differences.size() && i < shown; ++i) {
    const Difference& d = differences[i];
    s << "  row " << d.row << " tap " << d.tap << ": built " << hex(bits(d.built)) << ", glibc "
      << hex(bits(d.glibc)) << "; correctly rounded sine gives " << hex(bits(d.correct))
      << (bits(d.correct) == bits(d.built)   ? " (the built side)"
          : bits(d.correct) == bits(d.glibc) ? " (the glibc side)"
                                             : " (neither side)");
    if (d.traces_to_sinf()) {
      s << "; from sinf:";
      for (const MovedSine& m : d.moved_sines)
        s << " sinf(" << hex(bits(m.x)) << ") is " << hex(bits(m.here)) << " here, "
          << hex(bits(m.glibc)) << " with glibc, " << hex(bits(m.correct)) << " correctly rounded;";
    } else {
      s << "; NOT from sinf: the table formula with this sinf gives " << hex(bits(d.here));
    }
    s << "\n";
  }
  if (differences.size() > shown) s << "  ... and " << differences.size() - shown << " more\n";
  const int traced = traced_to_sinf();
  if (traced == static_cast<int>(differences.size()))
    s << "Every difference traces to sinf: this C library's sinf rounds some table arguments "
         "otherwise than glibc's (see docs/portability.md).\n";
  else
    s << differences.size() - traced << " of " << differences.size()
      << " differences do not trace to sinf: the table code computes those entries otherwise "
         "than its formula.\n";
  return s.str();
}

// Records the digest of this build's table and this sinf's results where they
// are not correctly rounded; refuses when the table is not its formula with
// this sinf, since the file could then not name the entries that move.
void record(const std::string& path) {
  const std::vector<float> built = library_table();
  ASSERT_EQ(digest_of(built), digest_of(table_with(libc_sin)))
      << "the table code does not follow its formula with this sinf";
  std::map<uint32_t, uint32_t> misrounded;
  for (int row = 0; row < kRows; ++row)
    for (int tap = 0; tap < kLanczosTaps; ++tap) {
      const EntryRecipe r = recipe_of(row, tap);
      if (!r.uses_sine) continue;
      for (float x : {r.f, r.g})
        if (bits(libc_sin(x)) != bits(correct_sin(x))) misrounded[bits(x)] = bits(libc_sin(x));
    }
  std::ofstream out(path);
  out << "# The Lanczos-3 table built on x86-64 with glibc (lanczos_table_test.cpp): the\n"
      << "# FNV-1a 64 digest of its " << kLanczosTableFloats << " entries, then glibc's sinf "
      << "where it is not the\n# correctly rounded sine, at the table's sine arguments "
      << "(argument bits, result bits).\n";
  char line[64];
  std::snprintf(line, sizeof line, "digest %016llx\n",
                static_cast<unsigned long long>(digest_of(built)));
  out << line;
  for (const auto& [x, y] : misrounded) {
    std::snprintf(line, sizeof line, "sinf %08x %08x\n", x, y);
    out << line;
  }
}

class LanczosTable : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* path = std::getenv("SYMWARP_TEST_RECORD_LANCZOS_TABLE")) {
      record(path);
      GTEST_SKIP() << "recorded " << path;
    }
    std::string error;
    ASSERT_TRUE(read_recorded(symwarp_test::data_path("lanczos-table.txt"), &recorded_, &error))
        << error;
  }
  Recorded recorded_;
};

TEST_F(LanczosTable, EveryEntryIsTheOneBuiltOnX86WithGlibc) {
  const std::vector<float> built = library_table();
  const uint64_t digest = digest_of(built);
  if (digest == recorded_.digest) return;
  char line[64];
  std::snprintf(line, sizeof line, "table digest %016llx, recorded %016llx\n",
                static_cast<unsigned long long>(digest),
                static_cast<unsigned long long>(recorded_.digest));
  ADD_FAILURE() << line << compare_with_glibc(built, recorded_, libc_sin).report(8);
}

TEST_F(LanczosTable, RecordedSinfResultsGiveTheRecordedTableBack) {
  EXPECT_EQ(digest_of(recorded_.glibc_table()), recorded_.digest);
  for (const auto& [x, y] : recorded_.glibc_sinf)
    EXPECT_NE(y, bits(correct_sin(from_bits(x)))) << "sinf " << hex(x) << " is correctly rounded";
}

// The report on two tables that differ from glibc's: one with an entry one ulp
// off, and one built by a C library whose sinf is correctly rounded.
TEST_F(LanczosTable, ReportTellsAFaultFromAnotherSinf) {
  std::vector<float> planted = recorded_.glibc_table();
  planted[0 * kLanczosTaps + 2] = std::nextafter(1.0f, 0.0f);  // row 0 tap 2 is exactly 1
  const Comparison fault = compare_with_glibc(planted, recorded_, libc_sin);
  ASSERT_EQ(fault.differences.size(), 1u) << fault.report(8);
  EXPECT_EQ(fault.differences[0].row, 0);
  EXPECT_EQ(fault.differences[0].tap, 2);
  EXPECT_EQ(fault.traced_to_sinf(), 0);

  const Comparison other = compare_with_glibc(table_with(correct_sin), recorded_, correct_sin);
  ASSERT_GT(other.differences.size(), 0u) << "glibc's sinf is never misrounded here?";
  EXPECT_EQ(other.traced_to_sinf(), static_cast<int>(other.differences.size()))
      << other.report(8);
  for (const Difference& d : other.differences) {
    EXPECT_EQ(bits(d.correct), bits(d.built)) << "row " << d.row << " tap " << d.tap;
    EXPECT_FALSE(d.moved_sines.empty()) << "row " << d.row << " tap " << d.tap;
  }
}

}  // namespace
