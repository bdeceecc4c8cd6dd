// How a conversion runs: which processor tier's kernels read rows and format
// numbers, whether rows of the recorder's own shape are taken many at a time
// from the input's buffer, and how many threads may work. One small value,
// filled once by the entry (from the processor and the environment) and kept
// in the run state, so that a test can run one export under two modes in one
// process and compare the bytes.
//
// Every mode writes the same bytes. The plain mode is the yardstick: every
// line through the one-line path (is_taken_row, parse_sample_line), every
// number through the scalar formatter, one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnex {

// The processor tiers, narrowest first. A tier runs every kernel of the
// tiers below it.
enum class Tier : std::uint8_t {
  kScalar,  // plain C++ only
  kAvx2,    // AVX2 and FMA
  kAvx512,  // AVX-512 F, BW, DQ, VL, VBMI and VBMI2, with BMI2
};

// "scalar", "avx2" or "avx512".
std::string_view tier_name(Tier tier) noexcept;
// The tier named `name`, if any.
std::optional<Tier> tier_named(std::string_view name) noexcept;
// The widest tier this processor runs; looked up once.
Tier detected_tier() noexcept;

struct ConversionMode {
  // The widest kernels the run may use: at most detected_tier().
  Tier tier = detected_tier();
  // Rows of the recorder's own shape taken many at a time straight from the
  // input's buffer; false: every line through parse_sample_line.
  bool rows_in_bulk = true;
  // Threads that may work on one export: 0 for as many as the processors
  // the process may use, 1 for the calling thread alone.
  int threads = 0;
};

// The yardstick every other mode must equal byte for byte.
constexpr ConversionMode plain_mode() noexcept {
  return {Tier::kScalar, false, 1};
}

// The environment variables that change a run's mode (for tests and for
// comparing a run with its plain form).
inline constexpr const char* kTierVariable = "VARNEX_ISA";
inline constexpr const char* kThreadsVariable = "VARNEX_THREADS";
inline constexpr const char* kRowsVariable = "VARNEX_ROWS";

// Applies VARNEX_ISA (a tier name, at most the detected one),
// VARNEX_THREADS (a count of at least 1) and VARNEX_ROWS ("bulk" or
// "lines") to `mode`, given their values (null when unset). Together
// VARNEX_ISA=scalar VARNEX_THREADS=1 VARNEX_ROWS=lines give plain_mode().
// Returns an empty text, or the one line that says what is wrong with a
// value.
std::string apply_mode_settings(ConversionMode& mode, const char* tier_value,
                                const char* threads_value,
                                const char* rows_value = nullptr);

// apply_mode_settings with the process's environment.
std::string mode_from_environment(ConversionMode& mode);

}  // namespace varnex
