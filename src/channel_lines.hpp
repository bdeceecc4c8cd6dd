// The lines of a record's channel files, "<time> <value>\n", put into
// memory: shared by the record writer's one-thread pass and the channel
// pipeline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "conversion_mode.hpp"
#include "number_format.hpp"

namespace varnex {

// Room one channel line may need: time, blank, value, blank, line feed.
inline constexpr std::size_t kMaxLineChars = 2 * kMaxNumberChars + 3;

// Times of up to this many characters are copied with one fixed-size move.
inline constexpr std::size_t kShortTimeChars = 16;

// Puts "<time> <value>\n" at `out` and returns its end, with the time
// already formatted into `time` (a buffer of at least kShortTimeChars
// bytes); `out` has room for kMaxLineChars bytes. Only the x file has a
// blank before the line end; the recorder's own tools have always read the
// files that way, so it is kept.
template <bool kBlankBeforeEnd>
inline char* put_channel_line(char* out, const char* time, std::size_t time_len,
                              double v) {
  // Copying a fixed 16 bytes is one move; the bytes past the time are
  // overwritten by the rest of the line or lie beyond its end.
  if (time_len <= kShortTimeChars) {
    std::memcpy(out, time, kShortTimeChars);
  } else {
    std::memcpy(out, time, time_len);
  }
  out += time_len;
  *out++ = ' ';
  out = format_fixed6(out, v);
  if constexpr (kBlankBeforeEnd) *out++ = ' ';
  *out++ = '\n';
  return out;
}

// A record's samples and the means taken off its three channels.
struct ChannelArrays {
  const double* t = nullptr;
  const double* x = nullptr;
  const double* y = nullptr;
  const double* z = nullptr;
  double means[3] = {0.0, 0.0, 0.0};
};

// Puts the lines of the samples first..stop-1 that are written (time
// greater than its predecessor's) at out[k] for each channel k that is
// `wanted`, advancing out[k], the time formatted once per line into
// `time_text` (a buffer of kMaxNumberChars bytes). Stops before a line when
// any out[k] lies past full[k], and returns the first sample not handled
// (stop when all were). Takes the widest formatting `tier` allows
// (format_channel_lines_avx512, format_channel_lines_avx2 or
// format_channel_lines_scalar); all put the same bytes.
std::int32_t format_channel_lines(Tier tier, const ChannelArrays& a,
                                  std::int32_t first, std::int32_t stop,
                                  const bool wanted[3], char* out[3],
                                  const char* const full[3], char* time_text);

// format_channel_lines with format_fixed6 for each number.
std::int32_t format_channel_lines_scalar(const ChannelArrays& a,
                                         std::int32_t first, std::int32_t stop,
                                         const bool wanted[3], char* out[3],
                                         const char* const full[3],
                                         char* time_text);

// The texts of four numbers as format_fixed6 writes them, each at the start
// of its own 16 bytes (the bytes past its length are left undefined).
struct FourFixed6Texts {
  char text[4][16];
  unsigned length[4];
};

// Formats four numbers at once in vector registers, as format_fixed6 does,
// when it can prove all four texts; returns false, with `out` unchanged,
// when it cannot (a number of 10^8 or more, an infinity or NaN, or a number
// whose sixth decimal lies within 2^-20 of a tie). Call it only where the
// run's tier is Tier::kAvx2 or wider.
bool format_fixed6_four(const double values[4], FourFixed6Texts& out);

// format_channel_lines with a line's four numbers (its time and three values)
// formatted together by format_fixed6_four; a line whose numbers it cannot
// prove goes through format_fixed6. Call it only where the run's tier is
// Tier::kAvx2 or wider.
std::int32_t format_channel_lines_avx2(const ChannelArrays& a,
                                       std::int32_t first, std::int32_t stop,
                                       const bool wanted[3], char* out[3],
                                       const char* const full[3],
                                       char* time_text);

// The texts of eight numbers as format_fixed6 writes them, as in
// FourFixed6Texts.
struct EightFixed6Texts {
  char text[8][16];
  unsigned length[8];
};

// format_fixed6_four on eight numbers at once, in 512-bit registers: the
// same texts, or false, with `out` unchanged, where it cannot prove all
// eight. Call it only where the run's tier is Tier::kAvx512.
bool format_fixed6_eight(const double values[8], EightFixed6Texts& out);

// format_channel_lines_avx2 with two samples' lines formatted together by
// format_fixed6_eight where both are written and it proves them; any other
// sample goes as in format_channel_lines_avx2. Call it only where the run's
// tier is Tier::kAvx512.
std::int32_t format_channel_lines_avx512(const ChannelArrays& a,
                                         std::int32_t first, std::int32_t stop,
                                         const bool wanted[3], char* out[3],
                                         const char* const full[3],
                                         char* time_text);

}  // namespace varnex
