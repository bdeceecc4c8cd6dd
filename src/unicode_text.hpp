// Unicode text: names are held as UTF-8 throughout the program, and the
// Windows calls take them as UTF-16. These conversions are exact for every
// name Windows can hold: a surrogate without its pair (NTFS allows one)
// travels as the three bytes UTF-8 would give it, and comes back as it was.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varnex {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Takes the code point at the front of `text` and removes its bytes.
// A byte that starts no well-formed sequence (a stray continuation byte, an
// overlong form, a value past U+10FFFF, a sequence cut short) gives
// U+FFFD and only that byte is taken, so that the rest is read in step.
// Surrogates encoded in three bytes are taken as they are.
char32_t take_code_point(std::string_view& text) noexcept;

// Appends the UTF-8 bytes of `code_point` (a surrogate too).
void append_utf8(std::string& out, char32_t code_point);

// The UTF-16 units of `utf8`, written to `out`, which holds at least
// `utf8.size()` units (UTF-16 never needs more units than UTF-8 bytes).
// Returns the count written. Allocates nothing.
template <class Unit>
std::size_t utf16_from_utf8(std::string_view utf8, Unit* out) noexcept {
  std::size_t n = 0;
  while (!utf8.empty()) {
    const char32_t c = take_code_point(utf8);
    if (c >= 0x10000) {
      out[n++] = static_cast<Unit>(0xD800 + ((c - 0x10000) >> 10));
      out[n++] = static_cast<Unit>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out[n++] = static_cast<Unit>(c);
    }
  }
  return n;
}

std::u16string utf16_from_utf8(std::string_view utf8);

// The UTF-8 bytes of `count` UTF-16 units: pairs of surrogates joined, a
// surrogate without its pair kept as it is.
template <class Unit>
std::string utf8_from_utf16(const Unit* units, std::size_t count) {
  std::string out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    char32_t c = static_cast<char16_t>(units[i]);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count) {
      const char32_t low = static_cast<char16_t>(units[i + 1]);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    append_utf8(out, c);
  }
  return out;
}

inline std::string utf8_from_utf16(std::u16string_view units) {
  return utf8_from_utf16(units.data(), units.size());
}

// Whether `text` is well-formed UTF-8 (no surrogates, nothing cut short):
// text from a file or pipe that is, was written as UTF-8.
bool is_utf8(std::string_view text) noexcept;

// `text` without the UTF-8 byte-order mark that Notepad writes at the start
// of a file, when it starts with one.
std::string_view without_byte_order_mark(std::string_view text) noexcept;

}  // namespace varnex
