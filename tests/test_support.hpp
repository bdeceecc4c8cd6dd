// What the tests share: showing bytes and doubles in failure messages,
// counting in a text, reading a whole file. Standard library only, so that
// the Windows platform test (built without GoogleTest) uses it too.
#pragma once

// Tests that measure memory or limit the address space cannot run under a
// sanitizer, whose allocator and shadow memory change both.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VARNEX_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VARNEX_UNDER_SANITIZER 1
#endif
#endif
#ifndef VARNEX_UNDER_SANITIZER
#define VARNEX_UNDER_SANITIZER 0
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace varnex_test {

// Shows a byte string with everything but printable ASCII as \xNN, the
// backslash included, so that no two byte strings look the same.
inline std::string escaped(std::string_view bytes) {
  std::string out;
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += byte;
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", c);
      out += code;
    }
  }
  return out;
}

// A double in full, as "%a" prints it, so that a failure names its bits.
inline std::string hexfloat(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", v);
  return text;
}

// How often `part` occurs in `text`, overlapping occurrences included.
inline std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + 1))
    ++n;
  return n;
}

// A whole file in one read (some outputs under test are 100 MB); empty
// when the file does not exist.
inline std::string read_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return {};
  std::string bytes(size, '\0');
  std::FILE* f = std::fopen(path.string().c_str(), "rb");
  if (!f) return {};
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
  std::fclose(f);
  return bytes;
}

// Every file under `folder` (relative name to bytes), leaving out the
// test runner's own standard streams (".std...") and the names in `skip`.
using Files = std::map<std::string, std::string>;
inline Files files_in(const std::filesystem::path& folder,
                      const std::vector<std::string>& skip = {}) {
  Files files;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string name =
        std::filesystem::relative(entry.path(), folder).generic_string();
    if (name.starts_with(".std")) continue;
    if (std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
    files[name] = read_file(entry.path());
  }
  return files;
}

// A record that announces `samples` and holds `rows` data rows with rising
// times and small values, in the recorder's CR LF form.
inline std::string generated_record(int event, int block, long samples,
                                    long rows) {
  char line[96];
  std::snprintf(
      line, sizeof line,
      "Event number: %d of OnOff block: %d\r\nNumber of samples: %ld\r\n"
      "Seconds,X,Y,Z\r\n",
      event, block, samples);
  std::string text = line;
  for (long i = 0; i < rows; ++i) {
    std::snprintf(line, sizeof line, "%.6e,%ld,%ld,%ld\r\n",
                  static_cast<double>(i) * 1e-3, i % 7 - 3, i % 5 - 2,
                  1 - i % 3);
    text += line;
  }
  return text;
}

}  // namespace varnex_test
