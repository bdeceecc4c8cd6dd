// The data-row parser and the sample store, driven directly on a run state:
// which rows are taken, what each destination receives, and what the store
// keeps. strtod is the oracle for every number read.
#include "sample_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "input_file.hpp"
#include "run_state.hpp"
#include "test_support.hpp"

namespace {

using varnex::kStoreCapacity;
using varnex::RunState;
using varnex_test::hexfloat;

#define EXPECT_SAME_DOUBLE(expected, actual)                              \
  EXPECT_TRUE(std::memcmp(&(expected), &(actual), sizeof(double)) == 0 || \
              (std::isnan(expected) && std::isnan(actual)))               \
      << "expected " << hexfloat(expected) << ", actual " << hexfloat(actual)

double strtod_of(const char* text) { return std::strtod(text, nullptr); }

// Parses `line` as the scanner hands it over: the view is all the parser
// may look at.
void parse(RunState& state, std::string_view line) {
  state.line_buffer = line;
  ASSERT_TRUE(varnex::parse_sample_line(state));
}

// A run state whose store is reserved as for a large input.
std::unique_ptr<RunState> fresh_state(double scale) {
  auto state = std::make_unique<RunState>();
  state->options.scale_factor = scale;
  state->store.reserve(kStoreCapacity);
  return state;
}

// Each case starts from the same state: sample_count i, t[i] = p, the
// scratch values a, b, c. A null text means "the starting value times s"
// (or p for the time); otherwise the expected value is strtod of the text,
// times s for the channels.
struct RowCase {
  const char* line;
  bool taken;
  const char* t;
  const char* x;
  const char* y;
  const char* z;
};

TEST(ParseSampleLine, RowsOfEveryShapeFillTheirSlotOrKeepThePreviousValues) {
  const RowCase cases[] = {
      // line                                                   taken  t x y z
      {"1.000000e-03, 2.500000e-01,-1.200000e+00, 9.810000e+00\r\n", true,
       "1.000000e-03", "2.500000e-01", "-1.200000e+00", "9.810000e+00"},
      {"2e-3,+3,.5,-4.", true, "2e-3", "+3", ".5", "-4."},
      {"0.001,1.5e-02,2,3", true, "0.001", "1.5e-02", "2", "3"},
      {"1.0e-03,2.0e-01,3.0e-01,4.0e-01,5.0e-01", true, "1.0e-03", "2.0e-01",
       "3.0e-01", "4.0e-01"},
      {"1.0e-03,2.5e-01", true, "1.0e-03", "2.5e-01", nullptr, nullptr},
      {"1.0e-03 ,2.5e-01,3.0e-01,4.0e-01", true, "1.0e-03", nullptr, nullptr,
       nullptr},
      {"1.0e-03;2.5e-01;3.0e-01;4.0e-01", true, "1.0e-03", nullptr, nullptr,
       nullptr},
      {"Remark 1.0e+03", true, nullptr, nullptr, nullptr, nullptr},
      {"0.001,0.25,-1.2,9.81", false, nullptr, nullptr, nullptr, nullptr},
      {"1.0E-03,2.5E-01,-1.2E+00,9.81E+00", false, nullptr, nullptr, nullptr,
       nullptr},
      {"1.000000E-03,2.500000E-01,-1.200000E+00,9.810000E+00", false, nullptr,
       nullptr, nullptr, nullptr},
      {"abcdefghe+", true, nullptr, nullptr, nullptr, nullptr},
      // White space of every kind before a number; none between it and its
      // comma.
      {" \t1e-3,\v2,\f3,\r 4 \r\n", true, "1e-3", "2", "3", "4"},
      // An exponent marker without digits ends the number before the "e".
      {"1e,2e-1,3,4", true, "1", nullptr, nullptr, nullptr},
      {"1e-3,2e+,3,4", true, "1e-3", "2", nullptr, nullptr},
      // Words, hexadecimal forms and the decimal comma are not numbers.
      {"1e-3,inf,3,4", true, "1e-3", nullptr, nullptr, nullptr},
      {"1e-3,0x1p3,3,4", true, "1e-3", "0", nullptr, nullptr},
      {"1e-3,nan,3,4", true, "1e-3", nullptr, nullptr, nullptr},
      {"1e-3,-,3,4", true, "1e-3", nullptr, nullptr, nullptr},
      {"1e-3,.,3,4", true, "1e-3", nullptr, nullptr, nullptr},
      // Beyond the range of a double: infinities, subnormals, signed zeros.
      {"1e400,-1e400,1e-310,-1e-400", true, "1e400", "-1e400", "1e-310",
       "-1e-400"},
      // Long digit strings convert as strtod converts them.
      {"1.00000000000000011102230246251565404236316680908203125e-3,"
       "9007199254740993,0.1000000000000000055511151231257827,2",
       true, "1.00000000000000011102230246251565404236316680908203125e-3",
       "9007199254740993", "0.1000000000000000055511151231257827", "2"},
  };
  const double s = 0.102;
  const double p = -7.25, a = 1.5, b = -2.75, c = 3.125;
  const std::int32_t i = 5;
  for (const RowCase& k : cases) {
    SCOPED_TRACE(k.line);
    auto state = fresh_state(s);
    varnex::SampleStore& store = state->store;
    store.sample_count = i;
    store.t[i] = p;
    state->scratch = {a, b, c};
    parse(*state, k.line);
    if (!k.taken) {
      EXPECT_EQ(i, store.sample_count);
      EXPECT_SAME_DOUBLE(p, store.t[i]);
      EXPECT_EQ(0.0, store.x[i]);
      EXPECT_SAME_DOUBLE(a, state->scratch.cur_x);
      EXPECT_SAME_DOUBLE(b, state->scratch.cur_y);
      EXPECT_SAME_DOUBLE(c, state->scratch.cur_z);
      continue;
    }
    EXPECT_EQ(i + 1, store.sample_count);
    const double t = k.t ? strtod_of(k.t) : p;
    const double x = (k.x ? strtod_of(k.x) : a) * s;
    const double y = (k.y ? strtod_of(k.y) : b) * s;
    const double z = (k.z ? strtod_of(k.z) : c) * s;
    EXPECT_SAME_DOUBLE(t, store.t[i]);
    EXPECT_SAME_DOUBLE(x, store.x[i]);
    EXPECT_SAME_DOUBLE(y, store.y[i]);
    EXPECT_SAME_DOUBLE(z, store.z[i]);
    EXPECT_SAME_DOUBLE(x, state->scratch.cur_x);
    EXPECT_SAME_DOUBLE(y, state->scratch.cur_y);
    EXPECT_SAME_DOUBLE(z, state->scratch.cur_z);
    // Only slot i is touched.
    EXPECT_EQ(0.0, store.t[i - 1]);
    EXPECT_EQ(0.0, store.x[i + 1]);
    EXPECT_EQ(0.0, store.t[i + 1]);
  }
}

TEST(ParseSampleLine, MarkerIsLookedForOnlyInsideTheLine) {
  // The parser sees the line as the scanner hands it over; an "e" at its
  // end followed by "-" in the bytes behind it does not make it a taken row.
  auto state = fresh_state(1.0);
  const std::string buffer = "1.0,2.0,3.0,4e-1";
  parse(*state, std::string_view(buffer).substr(0, buffer.size() - 2));
  EXPECT_EQ(0, state->store.sample_count);
  // The same where the recorder puts the marker of the time.
  const std::string time = "1.000000e-03";
  parse(*state, std::string_view(time).substr(0, 9));
  EXPECT_EQ(0, state->store.sample_count);
  parse(*state, std::string_view(time).substr(0, 10));
  EXPECT_EQ(1, state->store.sample_count);
}

TEST(ParseSampleLine, RowsWithoutChannelValuesStoreAGeometricSequence) {
  const double s = 0.102;
  auto state = fresh_state(s);
  parse(*state, "0e+0,2,-4,8");
  double x = 2 * s, y = -4 * s, z = 8 * s;
  for (int row = 1; row <= 6; ++row) {
    SCOPED_TRACE(row);
    parse(*state, "1e-3");
    x *= s;
    y *= s;
    z *= s;
    EXPECT_SAME_DOUBLE(x, state->store.x[row]);
    EXPECT_SAME_DOUBLE(y, state->store.y[row]);
    EXPECT_SAME_DOUBLE(z, state->store.z[row]);
    EXPECT_SAME_DOUBLE(x, state->scratch.cur_x);
  }
  EXPECT_EQ(7, state->store.sample_count);
  // Each value is the one before times s: the first is no longer 2 * s.
  EXPECT_NE(state->store.x[1], state->store.x[0]);
}

TEST(ParseSampleLine, FirstRowOfARunWithNothingStoresZeros) {
  for (const char* line : {"header e-", "1e-3", "1e-3,", "e+,1,2,3"}) {
    SCOPED_TRACE(line);
    auto state = fresh_state(0.102);
    parse(*state, line);
    EXPECT_EQ(1, state->store.sample_count);
    EXPECT_EQ(line[0] == '1' ? 0.001 : 0.0, state->store.t[0]);
    EXPECT_EQ(0.0, state->store.x[0]);
    EXPECT_EQ(0.0, state->store.y[0]);
    EXPECT_EQ(0.0, state->store.z[0]);
  }
}

TEST(ParseSampleLine, ShorterRecordKeepsTheEarlierRecordsSlotsAndTimes) {
  auto state = fresh_state(1.0);
  varnex::SampleStore& store = state->store;
  parse(*state, "1e-3,1,1,1");
  parse(*state, "2e-3,2,2,2");
  parse(*state, "3e-3,3,3,3");
  store.sample_count = 0;  // the scanner starts the next record
  parse(*state, "5e-3,5,5,5");
  parse(*state, "time e-,6,6,6");  // its time does not convert
  EXPECT_EQ(2, store.sample_count);
  EXPECT_EQ(0.005, store.t[0]);
  EXPECT_EQ(0.002, store.t[1]);  // the earlier record's time at index 1
  EXPECT_EQ(5.0, store.x[1]);    // channels from the scratch values
  EXPECT_EQ(0.003,
            store.t[2]);  // above the count: as the earlier record left it
  EXPECT_EQ(3.0, store.z[2]);
}

// A store reserved for a short record and then told of a long one grows as
// that one's rows arrive, doubling, but never past its rows, keeping what
// it holds; told nothing more, it doubles.
TEST(SampleStore, GrowsWithTheRowsUpToWhatTheRecordMayKeep) {
  varnex::SampleStore store;
  store.reserve(100);
  ASSERT_EQ(100u, store.capacity());
  ASSERT_TRUE(store.ensure_slot(99));
  store.x[99] = 7.0;
  store.reserve(3'000'000);
  EXPECT_EQ(100u, store.capacity());  // nothing moves until a row needs it
  ASSERT_TRUE(store.ensure_slot(100));
  EXPECT_EQ(200u, store.capacity());
  ASSERT_TRUE(store.ensure_slot(2'000'000));
  EXPECT_EQ(3'000'000u, store.capacity());  // not 3,276,800
  EXPECT_EQ(7.0, store.x[99]);
  ASSERT_TRUE(store.ensure_slot(3'000'000));
  EXPECT_EQ(6'000'000u, store.capacity());
  EXPECT_EQ(7.0, store.x[99]);
}

TEST(SampleStore, ARecordBeyondTheCapacityGrowsTheStoreAndKeepsItsContents) {
  auto state = fresh_state(1.0);
  varnex::SampleStore& store = state->store;
  ASSERT_EQ(kStoreCapacity, store.capacity());
  // Marker values at the first and the last reserved slot; plain rows between.
  parse(*state, "1e-3,11,12,13");
  state->line_buffer = "2e-3,1,2,3";
  for (std::size_t row = 1; row + 1 < kStoreCapacity; ++row) {
    ASSERT_TRUE(varnex::parse_sample_line(*state));
  }
  parse(*state, "9e+0,21,22,23");
  ASSERT_EQ(static_cast<std::int32_t>(kStoreCapacity), store.sample_count);
  EXPECT_EQ(kStoreCapacity, store.capacity());

  parse(*state, "1e+1,31,32,33");
  ASSERT_EQ(static_cast<std::int32_t>(kStoreCapacity) + 1, store.sample_count);
  EXPECT_GT(store.capacity(), kStoreCapacity);
  const std::size_t last = kStoreCapacity - 1;
  EXPECT_EQ(0.001, store.t[0]);
  EXPECT_EQ(11.0, store.x[0]);
  EXPECT_EQ(13.0, store.z[0]);
  EXPECT_EQ(0.002, store.t[last / 2]);
  EXPECT_EQ(2.0, store.y[last / 2]);
  EXPECT_EQ(9.0, store.t[last]);
  EXPECT_EQ(22.0, store.y[last]);
  EXPECT_EQ(10.0, store.t[kStoreCapacity]);
  EXPECT_EQ(31.0, store.x[kStoreCapacity]);
  EXPECT_EQ(33.0, store.z[kStoreCapacity]);
  // The new slots beyond the row hold zeros, up to the new capacity.
  for (std::size_t k : {kStoreCapacity + 1, store.capacity() - 1}) {
    EXPECT_EQ(0.0, store.t[k]);
    EXPECT_EQ(0.0, store.x[k]);
    EXPECT_EQ(0.0, store.y[k]);
    EXPECT_EQ(0.0, store.z[k]);
  }
  // The next record starts from slot 0 of the grown arrays.
  store.sample_count = 0;
  parse(*state, "4e-3,41,42,43");
  EXPECT_EQ(41.0, store.x[0]);
  EXPECT_EQ(9.0, store.t[last]);
}

#if defined(__linux__)
// The page-size advice the system holds for the mapping that contains
// `address`: "hg" (huge pages wanted), "nh" (not wanted), or "" for none.
std::string page_advice_at(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::FILE* maps = std::fopen("/proc/self/smaps", "r");
  if (maps == nullptr) return "no smaps";
  char line[512];
  bool inside = false;
  std::string advice = "not mapped";
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long from = 0, to = 0;
    if (std::sscanf(line, "%lx-%lx ", &from, &to) == 2 &&
        std::strchr(line, '-') < std::strchr(line, ' ')) {
      inside = from <= at && at < to;
    } else if (inside && std::strncmp(line, "VmFlags:", 8) == 0) {
      const std::string flags(line + 8);
      advice = flags.find(" hg") != std::string::npos   ? "hg"
               : flags.find(" nh") != std::string::npos ? "nh"
                                                        : "";
      break;
    }
  }
  std::fclose(maps);
  return advice;
}

// A full store takes huge pages from its arrays' first 2 MiB up to the 2 MiB
// boundary past the capacity; the spare slots beyond, which a worker's rows
// touch only at their start, stay on small pages, as do the first 2 MiB.
TEST(SampleStore, HugePagesFromTheFirst2MiBUpToTheCapacityOnly) {
  auto state = fresh_state(1.0);
  const varnex::SampleStore& store = state->store;
  ASSERT_EQ(kStoreCapacity, store.capacity());
  if (page_advice_at(store.x + (std::size_t{4} << 20) / sizeof(double)) !=
      "hg") {
    GTEST_SKIP() << "this system takes no huge-page advice";
  }
  constexpr std::size_t kBlock = (std::size_t{2} << 20) / sizeof(double);
  const std::size_t huge_end =
      (kStoreCapacity + kBlock - 1) / kBlock * kBlock;  // slots
  const std::size_t reserved = kStoreCapacity + store.spare_slots();
  ASSERT_GT(reserved, huge_end);
  for (const double* a : {store.t, store.x, store.y, store.z}) {
    EXPECT_EQ("nh", page_advice_at(a));
    EXPECT_EQ("nh", page_advice_at(a + kBlock - 1));
    EXPECT_EQ("hg", page_advice_at(a + kBlock));
    EXPECT_EQ("hg", page_advice_at(a + kStoreCapacity - 1));
    EXPECT_EQ("hg", page_advice_at(a + huge_end - 1));
    EXPECT_EQ("nh", page_advice_at(a + huge_end));
    EXPECT_EQ("nh", page_advice_at(a + reserved - 1));
  }
}
#endif

TEST(PassSampleLine, ReadsAndCountsTheRowButStoresNothing) {
  auto state = fresh_state(0.102);
  varnex::SampleStore& store = state->store;
  store.sample_count = 3;
  state->line_buffer = "5e-1,2,-4,8";
  varnex::pass_sample_line(*state);
  EXPECT_EQ(4, store.sample_count);
  const double x = strtod_of("2") * 0.102, z = strtod_of("8") * 0.102;
  EXPECT_SAME_DOUBLE(x, state->scratch.cur_x);
  EXPECT_SAME_DOUBLE(z, state->scratch.cur_z);
  EXPECT_EQ(0.0, store.t[3]);
  EXPECT_EQ(0.0, store.x[3]);
  state->line_buffer = "Seconds,X,Y,Z";  // not a taken row: not counted
  varnex::pass_sample_line(*state);
  EXPECT_EQ(4, store.sample_count);
}

TEST(PassSampleLine, CountStopsAtTheTopOfThe32BitRange) {
  auto state = fresh_state(1.0);
  varnex::SampleStore& store = state->store;
  store.sample_count = INT32_MAX - 1;
  state->line_buffer = "1e-3,1,2,3";
  for (int k = 0; k < 3; ++k) varnex::pass_sample_line(*state);
  EXPECT_EQ(INT32_MAX, store.sample_count);
  EXPECT_EQ(3.0, state->scratch.cur_z);
  EXPECT_EQ(kStoreCapacity, store.capacity());  // nothing grew
}

TEST(IsTakenRow, OnlyALowerCaseEFollowedBySignCounts) {
  const struct {
    const char* line;
    bool taken;
  } cases[] = {
      // line              taken
      {"e-", true},
      {"e+", true},
      {"1.5e-02", true},
      {"ee+", true},
      {"Remark e- here", true},
      {"xxxxxxxxxxe+", true},
      {"E-", false},
      {"E+", false},
      {"e", false},
      {"-e", false},
      {"+e", false},
      {"e -", false},
      {"e*", false},
      {"", false},
      {"eeeeeeeeee", false},
      {"Seconds,X,Y,Z\r\n", false},
      {"0.001,0.25", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.taken, varnex::is_taken_row(c.line)) << '"' << c.line << '"';
  }
}

// Lines the recorder writes and lines that differ from them in one way or
// another, for the comparison below.
std::string mixed_rows(std::uint64_t seed, int count) {
  std::uint64_t r = seed;
  const auto next = [&r](std::uint64_t bound) {
    r ^= r << 13;
    r ^= r >> 7;
    r ^= r << 17;
    return r % bound;
  };
  const auto number = [&](char* out) {
    const int exponent = static_cast<int>(next(61)) - 30;  // some not exact
    const double mantissa = static_cast<double>(next(9000000) + 1000000) / 1e6;
    return std::snprintf(out, 32, "%s%.6fe%+03d", next(3) == 0 ? "-" : "",
                         mantissa, exponent);
  };
  std::string text;
  char field[4][32];
  for (int k = 0; k < count; ++k) {
    for (auto& f : field) number(f);
    std::string line = std::string(field[0]) + "," + field[1] + "," + field[2] +
                       "," + field[3];
    switch (next(24)) {
      case 0:
        line += "\n";
        break;
      case 1:
        line += "\r\r\n";
        break;
      case 2:
        line += ",5.000000e+00\r\n";
        break;  // a fifth field
      case 3:
        line = std::string(field[0]) + "," + field[1] + "\r\n";
        break;
      case 4:  // each field's marker upper-case or not, on its own
        for (std::size_t e = line.find('e'); e != std::string::npos;
             e = line.find('e', e + 1)) {
          if (next(2) == 0) line[e] = 'E';
        }
        line += "\r\n";
        break;
      case 5:
        line.insert(line.find(',') + 1, " "), line += "\r\n";
        break;
      case 6:
        line += "7\r\n";
        break;  // a third exponent digit
      case 7:
        line = "+" + line + "\r\n";
        break;
      case 8:
        line = "Seconds,X,Y,Z\r\n";
        break;
      case 9:
        line = "\r\n";
        break;
      case 10:
        line = line + line + line + "\r\n";
        break;  // over 99 bytes
      case 11:
        line += std::string("\0\r\n", 3);
        break;
      case 12:
        line.insert(5, std::string("\0", 1)), line += "\r\n";
        break;
      case 13:
        line = "0.001,1,2,3\r\n";
        break;
      case 14:
        line += "\r";
        break;  // ends the text without a line feed
      default:
        line += "\r\n";
        break;
    }
    text += line;
  }
  return text;
}

// One line as the scanner's line splitter takes it: up to the line feed,
// at most 99 bytes, seen up to its first NUL byte.
std::string_view next_line(std::string_view& rest) {
  std::size_t len = std::min<std::size_t>(rest.size(), varnex::kLineLimit - 1);
  const std::size_t nl = rest.substr(0, len).find('\n');
  if (nl != std::string_view::npos) len = nl + 1;
  std::string_view line = rest.substr(0, len);
  rest.remove_prefix(len);
  return line.substr(0, line.find('\0'));
}

// Rows taken many at a time from the buffer, and the other lines one by
// one, as the scanner takes them, give the store, the count and the scratch
// values that taking every line one by one gives; also when the count, the
// store's capacity stops the rows taken at a time.
TEST(TakeRecorderRows, GiveWhatTakingEveryLineOneByOneGives) {
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    const std::string text = mixed_rows(seed * 0x9e3779b97f4a7c15u, 2000);
    const double scale = seed % 2 ? 1.0 : 1.0 / 9.80665;
    // Every tier this processor has, in turn.
    const auto tier = static_cast<varnex::Tier>(
        seed % (static_cast<unsigned>(varnex::detected_tier()) + 1));
    SCOPED_TRACE(std::string("tier ") + std::string(varnex::tier_name(tier)));
    auto one = fresh_state(scale);
    auto many = fresh_state(scale);
    many->mode.tier = tier;
    for (std::string_view rest = text; !rest.empty();)
      parse(*one, next_line(rest));

    std::int32_t limit = seed % 3 == 0 ? 1500 : INT32_MAX;
    std::size_t taken_at_once = 0;
    for (std::string_view rest = text; !rest.empty();) {
      std::string_view upto_nul = rest.substr(0, rest.find('\0'));
      const std::size_t used = varnex::take_recorder_rows(
          *many, upto_nul, limit - many->store.sample_count);
      ASSERT_LE(used, upto_nul.size());
      taken_at_once += used > 0;
      rest.remove_prefix(used);
      if (rest.empty()) break;
      parse(*many, next_line(rest));
      if (many->store.sample_count >= limit) limit = INT32_MAX;
    }
    EXPECT_GT(taken_at_once, 100u) << seed;
    ASSERT_EQ(one->store.sample_count, many->store.sample_count) << seed;
    for (std::int32_t i = 0; i < one->store.sample_count; ++i) {
      const auto k = static_cast<std::size_t>(i);
      EXPECT_SAME_DOUBLE(one->store.t[k], many->store.t[k]);
      EXPECT_SAME_DOUBLE(one->store.x[k], many->store.x[k]);
      EXPECT_SAME_DOUBLE(one->store.y[k], many->store.y[k]);
      EXPECT_SAME_DOUBLE(one->store.z[k], many->store.z[k]);
    }
    EXPECT_SAME_DOUBLE(one->scratch.cur_x, many->scratch.cur_x);
    EXPECT_SAME_DOUBLE(one->scratch.cur_y, many->scratch.cur_y);
    EXPECT_SAME_DOUBLE(one->scratch.cur_z, many->scratch.cur_z);
  }
}

}  // namespace
