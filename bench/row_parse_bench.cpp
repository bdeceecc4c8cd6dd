// Data-row parsing: parse_sample_line and parse_row_number against the
// obvious libc ways, sscanf("%lf,%lf,%lf,%lf") and four strtod calls, on
// rows shaped as the recorder writes them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "number_parse.hpp"
#include "run_state.hpp"
#include "sample_store.hpp"

namespace {

// 4096 rows like "1.234000e+00,2.500000e-01,-1.200000e+00,9.810000e+00\r\n".
const std::vector<std::string>& rows() {
  static const std::vector<std::string> made = [] {
    std::vector<std::string> out;
    std::mt19937_64 rng(7);
    std::normal_distribution<double> noise(0.0, 0.05);
    char text[128];
    for (int i = 0; i < 4096; ++i) {
      const double t = i / 1000.0;
      std::snprintf(text, sizeof text, "%.6e,%.6e,%.6e,%.6e\r\n", t,
                    0.25 + noise(rng), -1.2 + noise(rng), 9.81 + noise(rng));
      out.emplace_back(text);
    }
    return out;
  }();
  return made;
}

std::int64_t row_bytes() {
  std::int64_t n = 0;
  for (const std::string& r : rows()) n += static_cast<std::int64_t>(r.size());
  return n;
}

void set_counters(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(rows().size()));
  state.SetBytesProcessed(state.iterations() * row_bytes());
}

// The rows one after another, as they lie in the input's buffer.
const std::string& joined_rows() {
  static const std::string made = [] {
    std::string out;
    for (const std::string& r : rows()) out += r;
    return out;
  }();
  return made;
}

// A whole row at a time from the joined text: one number after another, or
// in vector registers (with the one-at-a-time reading where that declines,
// as the store's parser takes them).
// kReading: 0 one number at a time, 1 the 256-bit reading, 2 the 512-bit.
template <int kReading>
void parse_joined_rows(benchmark::State& state) {
  if ((kReading == 1 && varnex::detected_tier() < varnex::Tier::kAvx2) ||
      (kReading == 2 && varnex::detected_tier() < varnex::Tier::kAvx512)) {
    state.SkipWithError("not on this processor");
    return;
  }
  const std::string& text = joined_rows();
  double values[4];
  for (auto _ : state) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
      const char* next = nullptr;
      if (kReading == 1)
        next = varnex::parse_recorder_row_vector(p, end, values);
      if (kReading == 2) next = varnex::parse_recorder_row_wide(p, end, values);
      if (next == nullptr) next = varnex::parse_recorder_row(p, end, values);
      if (next == nullptr) break;
      p = next;
      benchmark::DoNotOptimize(values);
    }
  }
  set_counters(state);
}
void BM_ParseRecorderRow(benchmark::State& state) {
  parse_joined_rows<0>(state);
}
BENCHMARK(BM_ParseRecorderRow);
void BM_ParseRecorderRowVector(benchmark::State& state) {
  parse_joined_rows<1>(state);
}
BENCHMARK(BM_ParseRecorderRowVector);
void BM_ParseRecorderRowWide(benchmark::State& state) {
  parse_joined_rows<2>(state);
}
BENCHMARK(BM_ParseRecorderRowWide);

// The store's loop: whole rows into four arrays of slots (in the cache
// here), the channel values scaled and summed.
void BM_ParseRecorderRowsIntoSlots(benchmark::State& state) {
  const std::string& text = joined_rows();
  const std::size_t n = rows().size();
  std::vector<double> t(n), x(n), y(n), z(n);
  for (auto _ : state) {
    const char* p = text.data();
    double sums[3] = {0.0, 0.0, 0.0};
    const std::size_t taken = varnex::parse_recorder_rows(
        varnex::detected_tier(), p, text.data() + text.size(),
        {t.data(), x.data(), y.data(), z.data()}, n, 0.102, sums);
    benchmark::DoNotOptimize(taken);
    benchmark::DoNotOptimize(sums);
  }
  set_counters(state);
}
BENCHMARK(BM_ParseRecorderRowsIntoSlots);

void BM_ParseSampleLine(benchmark::State& state) {
  static varnex::RunState run;  // holds the 4,100,000-slot store
  run.options.scale_factor = 0.102;
  for (auto _ : state) {
    run.store.sample_count = 0;
    for (const std::string& r : rows()) {
      run.line_buffer = r;
      varnex::parse_sample_line(run);
    }
    benchmark::DoNotOptimize(run.store.x[rows().size() - 1]);
  }
  set_counters(state);
}
BENCHMARK(BM_ParseSampleLine);

void BM_ParseRowNumber(benchmark::State& state) {
  double v[4];
  for (auto _ : state) {
    for (const std::string& r : rows()) {
      const char* p = r.data();
      const char* end = p + r.size();
      for (int k = 0; k < 4 && p; ++k) {
        p = varnex::parse_row_number(p, end, &v[k]);
        if (p && p < end && *p == ',') ++p;
      }
      benchmark::DoNotOptimize(v);
    }
  }
  set_counters(state);
}
BENCHMARK(BM_ParseRowNumber);

void BM_Sscanf(benchmark::State& state) {
  double v[4];
  for (auto _ : state) {
    for (const std::string& r : rows()) {
      std::sscanf(r.c_str(), "%lf,%lf,%lf,%lf", &v[0], &v[1], &v[2], &v[3]);
      benchmark::DoNotOptimize(v);
    }
  }
  set_counters(state);
}
BENCHMARK(BM_Sscanf);

void BM_Strtod(benchmark::State& state) {
  double v[4];
  for (auto _ : state) {
    for (const std::string& r : rows()) {
      const char* p = r.c_str();
      for (int k = 0; k < 4; ++k) {
        char* next;
        v[k] = std::strtod(p, &next);
        p = *next == ',' ? next + 1 : next;
      }
      benchmark::DoNotOptimize(v);
    }
  }
  set_counters(state);
}
BENCHMARK(BM_Strtod);

}  // namespace
