// The lines of a record's channel files, "<time> <value>\n", put into
// memory: shared by the record writer's passes and the background writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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
inline char* put_line_at(char* out, const char* time, std::size_t time_len,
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
// `time_text`. Stops before a line when any out[k] lies past full[k], and
// returns the first sample not handled (stop when all were).
inline std::int32_t put_lines_at(const ChannelArrays& a, std::int32_t first,
                                 std::int32_t stop, const bool wanted[3],
                                 char* out[3], const char* const full[3],
                                 char* time_text) {
  const double* const t = a.t;
  const double mx = a.means[0], my = a.means[1], mz = a.means[2];
  std::int32_t i = first;
  for (; i < stop; ++i) {
    if (!(t[i] > t[i - 1])) continue;
    if (out[0] > full[0] || out[1] > full[1] || out[2] > full[2]) break;
    const std::size_t time_len =
        static_cast<std::size_t>(format_fixed6(time_text, t[i]) - time_text);
    if (wanted[0])
      out[0] = put_line_at<true>(out[0], time_text, time_len, a.x[i] - mx);
    if (wanted[1])
      out[1] = put_line_at<false>(out[1], time_text, time_len, a.y[i] - my);
    if (wanted[2])
      out[2] = put_line_at<false>(out[2], time_text, time_len, a.z[i] - mz);
  }
  return i;
}

}  // namespace varnex
