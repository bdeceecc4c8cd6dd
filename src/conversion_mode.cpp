/*
 * Finds the widest processor tier this machine runs, once per process, and maps tiers to and from
 * their names by their place in kTierNames. apply_mode_settings reads the three settings in a
 * fixed order (tier, threads, rows) and stops at the first bad one, returning its message.
 * Settings taken before the bad one stay written into the mode.
 */
#include "conversion_mode.hpp"

#include <charconv>
#include <cstdlib>

namespace varnex {

namespace {

// Indexed by the Tier value, so the order must match the enum's: scalar 0, avx2 1, avx512 2.
constexpr std::string_view kTierNames[] = {"scalar", "avx2", "avx512"};

Tier look_up_tier() noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  const bool avx2 =
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  // The AVX2 tier needs FMA as well; a processor with AVX2 but no FMA stays scalar.
  if (!avx2) return Tier::kScalar;
  // Everything the widest kernels use, or none of it: a processor with part
  // of it (Skylake-X has no VBMI) runs the AVX2 kernels.
  const bool avx512 =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512dq") &&
      __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512vbmi") &&
      __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2");
  return avx512 ? Tier::kAvx512 : Tier::kAvx2;
#else
  // Other architectures or compilers always get the plain kernels.
  return Tier::kScalar;
#endif
}

}  // namespace

std::string_view tier_name(Tier tier) noexcept {
  return kTierNames[static_cast<int>(tier)];
}

std::optional<Tier> tier_named(std::string_view name) noexcept {
  // A linear search for the exact spelling, case included, so "AVX2" finds nothing.
  for (int k = 0; k < 3; ++k) {
    if (kTierNames[k] == name) return static_cast<Tier>(k);
  }
  return std::nullopt;
}

Tier detected_tier() noexcept {
  // A function-local static: the processor is queried on the first call only, and the language
  // makes that initialisation thread-safe.
  static const Tier tier = look_up_tier();
  return tier;
}

std::string apply_mode_settings(ConversionMode& mode, const char* tier_value,
                                const char* threads_value,
                                const char* rows_value) {
  if (tier_value != nullptr) {
    const std::string_view value = tier_value;
    const std::optional<Tier> tier = tier_named(value);
    const std::string setting =
        std::string(kTierVariable) + "=" + std::string(value) + ": ";
    if (!tier) return setting + "unknown tier (scalar, avx2 or avx512)";
    // Tiers compare by enum order, so avx512 (2) asked for on an AVX2 processor (1) is refused
    // rather than lowered.
    if (*tier > detected_tier()) {
      return setting + "this processor lacks it (its widest tier is " +
             std::string(tier_name(detected_tier())) + ")";
    }
    mode.tier = *tier;
  }
  if (threads_value != nullptr) {
    const std::string_view value = threads_value;
    int threads = 0;
    // from_chars takes a leading number and stops. The end check refuses "4x", which would
    // otherwise give 4. threads < 1 refuses "0" and "-2", and an out-of-range value sets ec.
    const auto [end, ec] =
        std::from_chars(value.data(), value.data() + value.size(), threads);
    if (ec != std::errc() || end != value.data() + value.size() ||
        threads < 1) {
      return std::string(kThreadsVariable) + "=" + std::string(value) +
             ": not a thread count (1 or more)";
    }
    mode.threads = threads;
  }
  if (rows_value != nullptr) {
    const std::string_view value = rows_value;
    // Only these two exact words are accepted.
    if (value != "bulk" && value != "lines") {
      return std::string(kRowsVariable) + "=" + std::string(value) +
             ": not a way of taking rows (bulk or lines)";
    }
    mode.rows_in_bulk = value == "bulk";
  }
  return {};
}

std::string mode_from_environment(ConversionMode& mode) {
  return apply_mode_settings(mode, std::getenv(kTierVariable),
                             std::getenv(kThreadsVariable),
                             std::getenv(kRowsVariable));
}

}  // namespace varnex
