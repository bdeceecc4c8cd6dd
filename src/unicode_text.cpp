/*
 * Decodes UTF-8 one code point at a time and encodes code points back. take_code_point is the
 * shared reader behind is_utf8 and the UTF-16 conversion. append_utf8 writes any value, a lone
 * surrogate included. A surrogate that take_code_point decoded from three bytes is therefore
 * written back as the same three bytes.
 */
#include "unicode_text.hpp"

namespace varnex {

char32_t take_code_point(std::string_view& text) noexcept {
  const auto byte = [&text](std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  const unsigned lead = byte(0);
  std::size_t length = 0;
  char32_t c = 0;
  char32_t least = 0;
  if (lead < 0x80) {
    text.remove_prefix(1);
    return lead;
  } else if (lead >= 0xC2 && lead < 0xE0) {
    length = 2;
    c = lead & 0x1F;
    least = 0x80;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    length = 3;
    c = lead & 0x0F;
    least = 0x800;
  } else if (lead >= 0xF0 && lead < 0xF5) {
    length = 4;
    c = lead & 0x07;
    least = 0x10000;
  } else {
    text.remove_prefix(1);
    return kReplacementCharacter;
  }
  // A sequence cut short consumes only its lead byte, so the bytes after it are decoded afresh.
  if (text.size() < length) {
    text.remove_prefix(1);
    return kReplacementCharacter;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned next = byte(i);
    if ((next & 0xC0) != 0x80) {
      text.remove_prefix(1);
      return kReplacementCharacter;
    }
    c = (c << 6) | (next & 0x3F);
  }
  // least rejects overlong forms: E0 80 80 decodes to 0, below 0x800, so it gives U+FFFD.
  if (c < least || c > 0x10FFFF) {
    text.remove_prefix(1);
    return kReplacementCharacter;
  }
  text.remove_prefix(length);
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  const auto put = [&out](char32_t bits) {
    out.push_back(static_cast<char>(static_cast<unsigned char>(bits)));
  };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | (c >> 6));
    put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | (c >> 12));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | (c >> 18));
    put(0x80 | ((c >> 12) & 0x3F));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  }
}

std::u16string utf16_from_utf8(std::string_view utf8) {
  // Sized to the byte count, which bounds the unit count, then shrunk to the units actually
  // written.
  std::u16string out(utf8.size(), u'\0');
  out.resize(utf16_from_utf8(utf8, out.data()));
  return out;
}

bool is_utf8(std::string_view text) noexcept {
  while (!text.empty()) {
    // A literal U+FFFD in the text is well-formed and must not be taken for the decoder's error
    // value.
    const bool replacement_itself =
        text.size() >= 3 && text.substr(0, 3) == "\xEF\xBF\xBD";
    const char32_t c = take_code_point(text);
    // Surrogates D800 to DFFF are decoded by take_code_point but are not well-formed UTF-8.
    if ((c == kReplacementCharacter && !replacement_itself) ||
        (c >= 0xD800 && c < 0xE000))
      return false;
  }
  return true;
}

std::string_view without_byte_order_mark(std::string_view text) noexcept {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

}  // namespace varnex
