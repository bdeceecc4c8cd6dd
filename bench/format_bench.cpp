// Channel-line formatting: "%lf %lf \n" built with format_fixed6, with
// snprintf and with std::to_chars (fixed, 6 decimals), on times and values
// like a record's; and a record's three channel files' lines put by
// format_channel_lines one number at a time and four at once.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "channel_lines.hpp"
#include "number_format.hpp"

namespace {

struct Sample {
  double t;
  double v;
};

// Built once on the first call and shared by every benchmark; seed 11 gives the same 4096 pairs on
// each run. Times go from (3,000,000 + 0) / 1000 = 3000.0 to 3004.095. Values are 5 times a noise
// of spread 0.05, so their spread is 0.25.
const std::vector<Sample>& samples() {
  static const std::vector<Sample> made = [] {
    std::vector<Sample> out;
    std::mt19937_64 rng(11);
    std::normal_distribution<double> noise(0.0, 0.05);
    for (int i = 0; i < 4096; ++i) {
      // Times of a long record and mean-removed channel values.
      out.push_back({(3'000'000 + i) / 1000.0, 0.25 * noise(rng) * 20});
    }
    return out;
  }();
  return made;
}

// Counts one item per sample per iteration, so each benchmark reports lines per second and the
// rates can be compared directly.
void set_counters(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(samples().size()));
}

void BM_FormatFixed6(benchmark::State& state) {
  // Holds two numbers of at most kMaxNumberChars each, the space between them, and the trailing
  // space and line feed; the fourth extra byte leaves room for the terminating zero that snprintf
  // writes.
  char line[2 * varnex::kMaxNumberChars + 4];
  for (auto _ : state) {
    for (const Sample& s : samples()) {
      // format_fixed6 returns the end of its text, so the next piece is placed right after it; no
      // terminating zero is written.
      char* p = varnex::format_fixed6(line, s.t);
      *p++ = ' ';
      p = varnex::format_fixed6(p, s.v);
      std::memcpy(p, " \n", 2);
      // Keeps the line's stores from being dropped as unused.
      benchmark::DoNotOptimize(line);
    }
  }
  set_counters(state);
}
BENCHMARK(BM_FormatFixed6);

void BM_Snprintf(benchmark::State& state) {
  char line[2 * varnex::kMaxNumberChars + 4];
  for (auto _ : state) {
    for (const Sample& s : samples()) {
      // The libc baseline: it reads the format string on every call, and "%lf" gives the same six
      // decimals as the other two.
      std::snprintf(line, sizeof line, "%lf %lf \n", s.t, s.v);
      benchmark::DoNotOptimize(line);
    }
  }
  set_counters(state);
}
BENCHMARK(BM_Snprintf);

void BM_ToCharsFixed6(benchmark::State& state) {
  char line[2 * varnex::kMaxNumberChars + 4];
  char* const end = line + sizeof line;
  for (auto _ : state) {
    for (const Sample& s : samples()) {
      // Fixed notation with precision 6 gives %lf's digits, and .ptr is one past the last
      // character written.
      char* p = std::to_chars(line, end, s.t, std::chars_format::fixed, 6).ptr;
      *p++ = ' ';
      p = std::to_chars(p, end, s.v, std::chars_format::fixed, 6).ptr;
      std::memcpy(p, " \n", 2);
      benchmark::DoNotOptimize(line);
    }
  }
  set_counters(state);
}
BENCHMARK(BM_ToCharsFixed6);

// A record's lines into the three files' memory, as the writer puts them:
// 4096 samples of rising times and three mean-removed channels.
// Numbers formatted together: 1 (one at a time), 4 or 8.
template <int kAtOnce>
void put_record_lines(benchmark::State& state) {
  // The wider kernels are measured only where detected_tier shows the processor can run them;
  // elsewhere the benchmark reports an error instead of timing.
  if (kAtOnce == 4 && varnex::detected_tier() < varnex::Tier::kAvx2) {
    state.SkipWithError("no AVX2 and FMA here");
    return;
  }
  if (kAtOnce == 8 && varnex::detected_tier() < varnex::Tier::kAvx512) {
    state.SkipWithError("no AVX-512 here");
    return;
  }
  const std::vector<Sample>& s = samples();
  // Builds x as v + 0.25 and y as -v - 9.81. z takes index (i * 7) % 4096, which visits every
  // sample once because 7 is odd; for example i = 600 reads sample 104.
  std::vector<double> t, x, y, z;
  for (std::size_t i = 0; i < s.size(); ++i) {
    t.push_back(s[i].t);
    x.push_back(s[i].v + 0.25);
    y.push_back(-s[i].v - 9.81);
    z.push_back(s[(i * 7) % s.size()].v);
  }
  const varnex::ChannelArrays arrays{
      t.data(), x.data(), y.data(), z.data(), {0.25, -9.81, 0.0}};
  const bool wanted[3] = {true, true, true};
  std::vector<char> memory[3];
  // Gives about 40 bytes per line, so 163,840 bytes for 4096 lines, plus room for one more whole
  // line past each full mark.
  for (auto& m : memory) m.resize(s.size() * 40 + varnex::kMaxLineChars);
  char time_text[varnex::kMaxNumberChars];
  const auto n = static_cast<std::int32_t>(s.size());
  for (auto _ : state) {
    // Reset on every iteration, so each pass writes the same memory from its start.
    char* out[3] = {memory[0].data(), memory[1].data(), memory[2].data()};
    const char* const full[3] = {
        memory[0].data() + memory[0].size() - varnex::kMaxLineChars,
        memory[1].data() + memory[1].size() - varnex::kMaxLineChars,
        memory[2].data() + memory[2].size() - varnex::kMaxLineChars};
    if constexpr (kAtOnce == 8) {
      varnex::format_channel_lines_avx512(arrays, 1, n, wanted, out, full,
                                          time_text);
    } else if constexpr (kAtOnce == 4) {
      varnex::format_channel_lines_avx2(arrays, 1, n, wanted, out, full,
                                        time_text);
    } else {
      varnex::format_channel_lines_scalar(arrays, 1, n, wanted, out, full,
                                          time_text);
    }
    // Keeps the third file's writing from being removed as unused.
    benchmark::DoNotOptimize(out[2]);
  }
  set_counters(state);
}

void BM_FormatChannelLinesScalar(benchmark::State& state) {
  put_record_lines<1>(state);
}
BENCHMARK(BM_FormatChannelLinesScalar);

void BM_FormatChannelLinesAvx2(benchmark::State& state) {
  put_record_lines<4>(state);
}
BENCHMARK(BM_FormatChannelLinesAvx2);

void BM_FormatChannelLinesAvx512(benchmark::State& state) {
  put_record_lines<8>(state);
}
BENCHMARK(BM_FormatChannelLinesAvx512);

}  // namespace
