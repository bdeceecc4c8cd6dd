// UTF-8 and UTF-16 conversions of names, as the Windows calls take them.
#include "unicode_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using varnex::utf16_from_utf8;
using varnex::utf8_from_utf16;

TEST(UnicodeText, WellFormedNamesRoundTrip) {
  const struct {
    std::string_view utf8;
    std::u16string_view utf16;
  } cases[] = {
      {"", u""},
      {"run1.txt", u"run1.txt"},
      {"Pr\xC3\xBC"
       "fung_\xC3\xA4.txt",
       u"Pr\u00FC"
       u"fung_\u00E4.txt"},
      {"\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC",
       u"\u0395\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC"},
      {"\xE6\xB5\x8B\xE8\xAF\x95", u"\u6D4B\u8BD5"},
      // Past the 16-bit range: a surrogate pair.
      {"clef_\xF0\x9D\x84\x9E", u"clef_\xD834\xDD1E"},
      {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},  // U+10FFFF, the last
      {"\xEF\xBF\xBD", u"\xFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.utf16, utf16_from_utf8(c.utf8)) << c.utf8;
    EXPECT_EQ(c.utf8, utf8_from_utf16(c.utf16)) << c.utf8;
    EXPECT_TRUE(varnex::is_utf8(c.utf8)) << c.utf8;
  }
}

// A byte that starts no well-formed sequence becomes U+FFFD on its own, and
// the bytes after it are read in step.
TEST(UnicodeText, IllFormedBytesBecomeOneReplacementEach) {
  const struct {
    std::string_view utf8;
    std::u16string_view utf16;
  } cases[] = {
      {"a\x80z", u"a\xFFFDz"},                  // stray continuation byte
      {"\xC3", u"\xFFFD"},                      // cut short at the end
      {"\xC3z", u"\xFFFDz"},                    // cut short by another byte
      {"\xE6\xB5z", u"\xFFFD\xFFFDz"},          // three bytes, two given
      {"\xC0\xAF", u"\xFFFD\xFFFD"},            // overlong "/"
      {"\xE0\x80\xAF", u"\xFFFD\xFFFD\xFFFD"},  // overlong, three bytes
      {"\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},  // past U+10FFFF
      {"\xFF\xFE", u"\xFFFD\xFFFD"},
      {"Pr\x81"
       "fung",
       u"Pr\xFFFD"
       u"fung"},  // code page 850's "ü"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.utf16, utf16_from_utf8(c.utf8))
        << testing::PrintToString(c.utf8);
    EXPECT_FALSE(varnex::is_utf8(c.utf8)) << testing::PrintToString(c.utf8);
  }
}

// NTFS takes a surrogate without its pair in a name; such a name travels as
// the three bytes UTF-8 would give the surrogate and comes back as it was.
// It is no UTF-8 text, so typed answers holding one are not taken as UTF-8.
TEST(UnicodeText, UnpairedSurrogatesComeBackAsTheyWere) {
  const std::u16string_view names[] = {u"a\xD800z", u"\xDC00", u"\xDBFF",
                                       u"x\xDD1E\xD834y"};
  for (const std::u16string_view name : names) {
    const std::string utf8 = utf8_from_utf16(name);
    EXPECT_EQ(name, utf16_from_utf8(utf8));
    EXPECT_FALSE(varnex::is_utf8(utf8));
  }
  EXPECT_EQ("a\xED\xA0\x80z", utf8_from_utf16(u"a\xD800z"));
}

TEST(UnicodeText, ByteOrderMarkDroppedAtTheStartOnly) {
  EXPECT_EQ("run1.txt",
            varnex::without_byte_order_mark("\xEF\xBB\xBFrun1.txt"));
  EXPECT_EQ("run1.txt", varnex::without_byte_order_mark("run1.txt"));
  EXPECT_EQ("a\xEF\xBB\xBF", varnex::without_byte_order_mark("a\xEF\xBB\xBF"));
  EXPECT_EQ("\xEF\xBB", varnex::without_byte_order_mark("\xEF\xBB"));
}

}  // namespace
