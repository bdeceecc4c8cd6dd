// format_fixed6 and format_g9_4 against snprintf("%lf") and ("%9.4g"): each
// 8 bytes of the input are one double's bit pattern (any pattern: zeros,
// subnormals, infinities, non-numbers of either sign), and the formatters
// must give snprintf's bytes exactly. They write into a heap block of the
// room they promise to need at most, so a longer text is caught too. Each
// 32 bytes are also four numbers for format_fixed6_four, and each 64 bytes
// eight for format_fixed6_eight, where the processor runs them: every text
// they give must be snprintf's.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "channel_lines.hpp"
#include "number_format.hpp"

namespace {

using Formatter = char* (*)(char*, double) noexcept;

void check(double v, Formatter format, const char* printf_format,
           const char* name) {
  char want[512];
  const int want_len = std::snprintf(want, sizeof want, printf_format, v);
  auto room = std::make_unique<char[]>(varnex::kMaxNumberChars);
  char* end = format(room.get(), v);
  const std::string_view got(room.get(),
                             static_cast<std::size_t>(end - room.get()));
  if (got != std::string_view(want, static_cast<std::size_t>(want_len))) {
    std::fprintf(stderr, "%s(%a): got \"%.*s\", want \"%s\"\n", name, v,
                 static_cast<int>(got.size()), got.data(), want);
    std::abort();
  }
}

// The texts of format_fixed6_four or format_fixed6_eight, where proved, for
// each kCount doubles of the input.
template <typename Texts, int kCount>
void check_at_once(const std::uint8_t* data, std::size_t size,
                   bool (*format)(const double*, Texts&), const char* name) {
  constexpr std::size_t kBytes = kCount * sizeof(double);
  for (std::size_t at = 0; at + kBytes <= size; at += kBytes) {
    double values[kCount];
    std::memcpy(values, data + at, kBytes);
    Texts texts;
    if (!format(values, texts)) continue;
    for (int k = 0; k < kCount; ++k) {
      char want[512];
      const int want_len = std::snprintf(want, sizeof want, "%lf", values[k]);
      const std::string_view got(texts.text[k], texts.length[k]);
      if (got != std::string_view(want, static_cast<std::size_t>(want_len))) {
        std::fprintf(stderr, "%s(%a): got \"%.*s\", want \"%s\"\n", name,
                     values[k], static_cast<int>(got.size()), got.data(), want);
        std::abort();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  for (std::size_t at = 0; at + 8 <= size; at += 8) {
    double v;
    std::memcpy(&v, data + at, sizeof v);
    check(v, varnex::format_fixed6, "%lf", "format_fixed6");
    check(v, varnex::format_g9_4, "%9.4g", "format_g9_4");
  }
  if (varnex::detected_tier() >= varnex::Tier::kAvx2) {
    check_at_once<varnex::FourFixed6Texts, 4>(
        data, size, varnex::format_fixed6_four, "format_fixed6_four");
  }
  if (varnex::detected_tier() >= varnex::Tier::kAvx512) {
    check_at_once<varnex::EightFixed6Texts, 8>(
        data, size, varnex::format_fixed6_eight, "format_fixed6_eight");
  }
  return 0;
}
