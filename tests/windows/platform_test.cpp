// The Windows platform files and the number text, checked on Windows itself
// (CTest runs this under Wine): output files written as text with CR LF line
// ends, also by threads writing different files at once, input read in
// binary, directories refused, the numbers printed as the C library prints
// them, names in any script and paths past the usual limit through every
// call that takes a name, case folded as NTFS folds it, and the key wait, on
// a console ("console") or without one ("no-console").
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "command_line.hpp"
#include "console_owner.hpp"
#include "file_system.hpp"
#include "key_wait.hpp"
#include "number_format.hpp"
#include "number_parse.hpp"
#include "output_file.hpp"
#include "output_names.hpp"
#include "test_support.hpp"

namespace {

using varnex_test::escaped;

int failures = 0;

bool check(bool ok, const char* what, int line) {
  if (!ok) {
    std::fprintf(stderr, "platform_test.cpp:%d: check failed: %s\n", line,
                 what);
    ++failures;
  }
  return ok;
}
#define CHECK(cond) check((cond), #cond, __LINE__)

// Compares two byte strings; on a difference names its offset and shows
// the bytes around it.
bool check_same(const std::string& expected, const std::string& actual,
                const char* what, int line) {
  if (expected == actual) return true;
  std::size_t i = 0;
  while (i < expected.size() && i < actual.size() && expected[i] == actual[i])
    ++i;
  const std::size_t from = i < 8 ? 0 : i - 8;
  std::fprintf(
      stderr,
      "platform_test.cpp:%d: %s: first difference at byte %zu of %zu/%zu\n"
      "  expected: %s\n  actual:   %s\n",
      line, what, i, expected.size(), actual.size(),
      escaped(expected.substr(from, 24)).c_str(),
      escaped(actual.substr(from, 24)).c_str());
  ++failures;
  return false;
}
#define CHECK_SAME(expected, actual, what) \
  check_same((expected), (actual), (what), __LINE__)

std::string read_all(const std::string& name) {
  int fd = -1;
  std::string bytes;
  if (!CHECK(varnex::open_for_reading(name, fd) == 0)) return bytes;
  char block[4096];
  long got;
  while ((got = varnex::read_some(fd, block, sizeof block)) > 0)
    bytes.append(block, static_cast<std::size_t>(got));
  CHECK(got == 0);
  CHECK(varnex::close_file(fd) == 0);
  return bytes;
}

// Writes with the C runtime directly, in binary, not through the files
// under test.
void write_raw_file(const std::string& name, const std::string& bytes) {
  const int fd =
      ::_open(name.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY,
              _S_IREAD | _S_IWRITE);
  CHECK(fd >= 0);
  CHECK(::_write(fd, bytes.data(), static_cast<unsigned>(bytes.size())) ==
        static_cast<int>(bytes.size()));
  ::_close(fd);
}

// ------------------------------------------------------------ file system

// Opens `name` for writing and empties it, as the program's output files are.
int open_emptied(const std::string& name, int& fd) {
  const int err = varnex::open_for_writing_unemptied(name, fd);
  if (err != 0) return err;
  return varnex::empty_file(fd);
}

// Output files are text: every line feed becomes CR LF, also one that
// follows a carriage return ("\r\n" becomes "\r\r\n", as the C runtime
// writes it) and one on either side of the 64 KiB translation chunk.
void text_output(const std::string& dir) {
  std::string data;
  for (std::size_t i = 0; i < 3 * 65536 + 5; ++i)
    data.push_back(i % 97 == 96 ? '\n' : static_cast<char>('a' + i % 26));
  data[65535] = '\n';
  data[65536] = '\n';
  data[131071] = '\r';
  data[131072] = '\n';
  data.back() = '\n';
  std::string expected;
  for (char c : data) {
    if (c == '\n') expected.push_back('\r');
    expected.push_back(c);
  }

  // All in one call, and in pieces of uneven size.
  const std::size_t pieces[][4] = {{data.size(), 0, 0, 0}, {1, 7, 100000, 0}};
  for (const auto& sizes : pieces) {
    const std::string name = dir + "\\text.txt";
    int fd = -1;
    if (!CHECK(open_emptied(name, fd) == 0)) return;
    varnex::TextScratch scratch;
    std::size_t at = 0;
    for (std::size_t n : sizes) {
      if (n == 0) n = data.size() - at;
      CHECK(varnex::write_all(fd, data.data() + at, n, varnex::WriteMode::kText,
                              scratch) == 0);
      at += n;
    }
    CHECK(varnex::close_file(fd) == 0);
    CHECK_SAME(expected, read_all(name), "text output file");
  }
}

// Whether bytes are text is the writer's word, given with each write, not
// a mark that a descriptor keeps: raw bytes go out unchanged, also to a
// descriptor written as text before, and a raw write takes no scratch
// memory.
void raw_output(const std::string& dir) {
  const std::string name = dir + "\\raw.bin";
  int fd = -1;
  if (!CHECK(open_emptied(name, fd) == 0)) return;
  varnex::TextScratch scratch;
  CHECK(varnex::write_all(fd, "a\nb", 3, varnex::WriteMode::kRaw, scratch) ==
        0);
  CHECK(!scratch.room);
  CHECK(varnex::write_all(fd, "c\nd", 3, varnex::WriteMode::kText, scratch) ==
        0);
  CHECK(varnex::write_all(fd, "e\r\n", 3, varnex::WriteMode::kRaw, scratch) ==
        0);
  CHECK(varnex::close_file(fd) == 0);
  CHECK_SAME("a\nbc\r\nde\r\n", read_all(name), "raw and text writes");
}

// Threads writing different files at the same moment, through OutputFile
// or through write_all with scratch memory of their own, each get exactly
// their own text. The translation keeps nothing of its own between calls,
// so no thread's bytes can go out in another's file or untranslated. Each
// thread writes lines that name it, in several rounds with the threads let
// go together, in the three ways the program writes: pieces gathered in a
// small buffer, pieces of a quarter of the buffer or more handed straight
// to the system (each longer than one translation chunk), and write_all
// on a descriptor of its own.
void threads_write_text_at_once(const std::string& dir) {
  constexpr std::size_t kThreads = 6;
  constexpr int kRounds = 4;
  std::vector<std::string> texts(kThreads), expected(kThreads);
  for (std::size_t t = 0; t < kThreads; ++t) {
    for (int line = 0; line < 20000; ++line) {
      texts[t] += "thread " + std::to_string(t) + " line " +
                  std::to_string(line) + (line % 5 == 4 ? "\n\n" : "\n");
    }
    for (char c : texts[t]) {
      if (c == '\n') expected[t].push_back('\r');
      expected[t].push_back(c);
    }
  }
  const auto name_of = [&dir](std::size_t t) {
    return dir + "\\thread_" + std::to_string(t) + ".txt";
  };

  for (int round = 0; round < kRounds; ++round) {
    std::atomic<std::size_t> ready{0};
    std::vector<int> errors(kThreads, -1);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const std::string name = name_of(t);
        const std::string_view text = texts[t];
        int& error = errors[t];
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        if (t % 3 == 2) {
          int fd = -1;
          error = open_emptied(name, fd);
          if (error != 0) return;
          varnex::TextScratch scratch;
          constexpr std::size_t kPiece = 70000;
          for (std::size_t at = 0; at < text.size() && error == 0;
               at += kPiece) {
            error = varnex::write_all(fd, text.data() + at,
                                      std::min(kPiece, text.size() - at),
                                      varnex::WriteMode::kText, scratch);
          }
          const int closed = varnex::close_file(fd);
          if (error == 0) error = closed;
          return;
        }
        // Pieces of a few lines gather in a buffer of 4 KiB; pieces of
        // 90,000 bytes, a quarter of their buffer, go straight out.
        const std::size_t piece = t % 3 == 0 ? 100 : 90000;
        varnex::OutputStorage storage;  // the file system, as the program's
        varnex::OutputFile file(t % 3 == 0 ? std::size_t{4096} : 4 * piece);
        error = file.open(storage, name);
        for (std::size_t at = 0; at < text.size(); at += piece)
          file.write(text.substr(at, piece));
        if (error == 0) error = file.close();
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t t = 0; t < kThreads; ++t) {
      CHECK(errors[t] == 0);
      CHECK_SAME(expected[t], read_all(name_of(t)),
                 "a file written while other threads wrote theirs");
    }
  }
}

// Input is read without translation: CR LF stays, and Ctrl-Z, the end of a
// text file to the C runtime, is an ordinary byte.
void binary_input(const std::string& dir) {
  const std::string name = dir + "\\input.txt";
  const std::string bytes(
      "Event 1\r\nab\x1a"
      "cd\r\n\r\nlast",
      23);
  write_raw_file(name, bytes);
  CHECK_SAME(bytes, read_all(name), "input read back");
}

void refused_names(const std::string& dir) {
  const std::string sub = dir + "\\folder";
  CHECK(::CreateDirectoryA(sub.c_str(), nullptr) != 0);
  int fd = -1;
  CHECK(varnex::open_for_reading(sub, fd) == EISDIR);
  CHECK(varnex::open_for_writing_unemptied(sub, fd) == EISDIR);
  CHECK(varnex::open_for_reading(dir + "\\missing.txt", fd) == ENOENT);
  CHECK(varnex::open_for_reading("", fd) == ENOENT);
  CHECK(varnex::open_for_writing_unemptied(dir + "\\missing\\out.txt", fd) ==
        ENOENT);
}

// Two names of one file (a hard link) have one identity, another file and
// the NUL device do not; an existing file is opened unemptied and told from
// one the call created; the lock keeps out a second opening in the same
// process until the first is closed.
void identity_and_lock(const std::string& dir) {
  const std::string name = dir + "\\export.txt", link = dir + "\\run_log.txt";
  write_raw_file(name, "Event 1\r\n");
  CHECK(::CreateHardLinkA(link.c_str(), name.c_str(), nullptr) != 0);
  int first = -1, second = -1, other = -1, null_fd = -1;
  bool created = true;
  CHECK(varnex::open_for_writing_unemptied(link, first, &created) == 0);
  CHECK(!created);
  CHECK(varnex::open_for_reading(name, second) == 0);
  CHECK(varnex::open_for_writing_unemptied(dir + "\\other.txt", other,
                                           &created) == 0);
  CHECK(created);
  null_fd = ::_open("NUL", _O_WRONLY | _O_BINARY);
  CHECK(null_fd >= 0);
  varnex::FileIdentity a, b, c, d;
  CHECK(varnex::identify_file(first, a) == 0);
  CHECK(varnex::identify_file(second, b) == 0);
  CHECK(varnex::identify_file(other, c) == 0);
  CHECK(varnex::identify_file(null_fd, d) == 0);
  CHECK(a.regular && a.size == 9);
  CHECK(a.same_file(b));
  CHECK(!a.same_file(c));
  CHECK(!d.regular && !d.same_file(d));

  CHECK(varnex::lock_file(first) == varnex::FileLock::kTaken);
  CHECK(varnex::lock_file(second) == varnex::FileLock::kHeldElsewhere);
  // The lock lies beyond the end of the file: its bytes can still be read.
  char block[16];
  CHECK(varnex::read_some(second, block, sizeof block) == 9);
  CHECK(varnex::empty_file(first) == 0);
  varnex::unlock_file(first);
  CHECK(varnex::close_file(first) == 0);
  CHECK(varnex::lock_file(second) == varnex::FileLock::kTaken);
  varnex::unlock_file(second);
  CHECK(varnex::close_file(second) == 0);
  CHECK(varnex::close_file(other) == 0);
  ::_close(null_fd);
  CHECK_SAME("", read_all(name), "emptied through its other name");
  CHECK(varnex::remove_file(link) == 0);
}

void files_are_not_terminals(const std::string& dir) {
  int fd = -1;
  CHECK(open_emptied(dir + "\\plain.txt", fd) == 0);
  CHECK(!varnex::is_terminal(fd));
  varnex::close_file(fd);
}

// ------------------------------------------------------------ names

// What one call makes under a UTF-8 name, every other call finds under the
// same name: names from three scripts and one outside the 16-bit range (a
// surrogate pair in UTF-16), in folders named the same way and in one whose
// path is longer than the calls' usual limit of 260 characters.
void names_through_every_call(const std::string& dir) {
  const std::string names[] = {
      "Pr\xC3\xBC"
      "fung_\xC3\xA4.txt",
      "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD"
      "\xCE\xB9\xCE\xBA\xCE\xAC.txt",
      "\xE6\xB5\x8B\xE8\xAF\x95.txt", "clef_\xF0\x9D\x84\x9E.txt"};
  std::string deep = dir;
  std::vector<std::string> folders;
  for (const char tag : {'a', 'b', 'c'}) {
    deep += "\\" + std::string(100, tag) + "_\xC3\xBC";
    folders.push_back(deep);
  }
  CHECK(deep.size() > 300);
  folders.push_back(dir + "\\Ergebnisse_\xC3\xBC");
  for (const std::string& folder : folders) {
    CHECK(varnex::path_kind(folder) == varnex::PathKind::kMissing);
    CHECK(varnex::make_folder(folder) == 0);
    CHECK(varnex::make_folder(folder) == EEXIST);
    CHECK(varnex::path_kind(folder) == varnex::PathKind::kFolder);
  }
  for (const std::string& folder : {deep, folders.back()}) {
    for (const std::string& name : names) {
      const std::string path = folder + "\\" + name;
      int fd = -1;
      bool created = false;
      if (!CHECK(varnex::open_for_writing_unemptied(path, fd, &created) == 0))
        continue;
      CHECK(created);
      varnex::TextScratch scratch;
      CHECK(varnex::write_all(fd, "x\n", 2, varnex::WriteMode::kText,
                              scratch) == 0);
      CHECK(varnex::lock_file(fd) == varnex::FileLock::kTaken);
      varnex::unlock_file(fd);
      CHECK(varnex::close_file(fd) == 0);
      CHECK(varnex::path_kind(path) == varnex::PathKind::kFile);
      varnex::FileIdentity identity;
      CHECK(varnex::identify_path(path, identity) == 0 && identity.regular &&
            identity.size == 3);
      CHECK_SAME("x\r\n", read_all(path), "read back by its UTF-8 name");
    }
    std::vector<varnex::FolderEntry> entries;
    CHECK(varnex::list_folder(folder, entries) == 0);
    std::vector<std::string> listed;
    for (const varnex::FolderEntry& entry : entries)
      if (!entry.folder) listed.push_back(entry.name);
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> wanted(std::begin(names), std::end(names));
    std::sort(wanted.begin(), wanted.end());
    CHECK(listed == wanted);
  }
  // On the disk under the name Explorer shows, not one read in the ANSI
  // code page.
  const std::wstring wide_folder(dir.begin(), dir.end());
  CHECK(::GetFileAttributesW((wide_folder + L"\\Ergebnisse_\u00FC\\Pr\u00FC"
                                            L"fung_\u00E4.txt")
                                 .c_str()) != INVALID_FILE_ATTRIBUTES);
  CHECK(::GetFileAttributesW(
            (wide_folder + L"\\Ergebnisse_\u00FC\\\u6D4B\u8BD5.txt").c_str()) !=
        INVALID_FILE_ATTRIBUTES);
  for (const std::string& folder : {deep, folders.back()}) {
    for (const std::string& name : names) {
      CHECK(varnex::remove_file(folder + "\\" + name) == 0);
      CHECK(varnex::path_kind(folder + "\\" + name) ==
            varnex::PathKind::kMissing);
    }
  }
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
    CHECK(varnex::remove_empty_folder(*folder) == 0);
    CHECK(varnex::path_kind(*folder) == varnex::PathKind::kMissing);
  }
}

// Letters are folded as NTFS folds them, every letter and not only ASCII's:
// names that differ only in case clash in a batch, and patterns match them.
// "?" stands for one letter, however many bytes it takes.
void case_as_the_file_system_folds_it() {
  CHECK(varnex::fold_name_case("Pr\xC3\xBC"
                               "fung_\xC3\x84.txt") ==
        varnex::fold_name_case("pr\xC3\xBC"
                               "fung_\xC3\xA4.TXT"));
  CHECK(varnex::fold_name_case("\xCE\x95\xCE\x9B\xCE\x9B") ==
        varnex::fold_name_case("\xCE\xB5\xCE\xBB\xCE\xBB"));
  CHECK(varnex::fold_name_case("A_b.TXT") == "a_b.txt");
  CHECK(varnex::fold_name_case("\xE6\xB5\x8B") == "\xE6\xB5\x8B");
  CHECK(varnex::fold_name_case("Pr\xC3\xBC") != varnex::fold_name_case("Pru"));
  CHECK(!varnex::check_batch({{"Pr\xC3\xBC"
                               "fung_\xC3\x84.txt",
                               "Pr\xC3\xBC"
                               "fung_\xC3\x84"},
                              {"pr\xC3\xBC"
                               "fung_\xC3\xA4.dat",
                               "pr\xC3\xBC"
                               "fung_\xC3\xA4"}},
                             true)
             .empty());
  CHECK(varnex::check_batch({{"Pr\xC3\xBC"
                              "fung.txt",
                              "Pr\xC3\xBC"
                              "fung"},
                             {"Pru"
                              "fung.dat",
                              "Prufung"}},
                            true)
            .empty());
  CHECK(varnex::matches_wildcard("PR?FUNG_\xC3\x84.*",
                                 "pr\xC3\xBC"
                                 "fung_\xC3\xA4.txt"));
  CHECK(varnex::matches_wildcard("??.txt", "\xE6\xB5\x8B\xE8\xAF\x95.txt"));
  CHECK(!varnex::matches_wildcard("???.txt", "\xE6\xB5\x8B\xE8\xAF\x95.txt"));
  CHECK(varnex::matches_wildcard("clef_?.txt", "clef_\xF0\x9D\x84\x9E.txt"));
}

// Names piped into the dialogue: UTF-8 as it is, Notepad's byte-order mark
// dropped; bytes that are not UTF-8 in the console's code page, here the
// OEM one, as no console is attached.
void names_from_standard_input() {
  CHECK(varnex::name_from_standard_input("run1.txt") == "run1.txt");
  CHECK(varnex::name_from_standard_input("\xEF\xBB\xBF"
                                         "Pr\xC3\xBC"
                                         "fung.txt") ==
        "Pr\xC3\xBC"
        "fung.txt");
  CHECK(varnex::name_from_standard_input("\xE6\xB5\x8B.txt") ==
        "\xE6\xB5\x8B.txt");
  // 0x81 is "\u00FC" in code pages 437 and 850 alike.
  const UINT oem = ::GetOEMCP();
  if (oem == 437 || oem == 850)
    CHECK(varnex::name_from_standard_input("Pr\x81"
                                           "fung.txt") ==
          "Pr\xC3\xBC"
          "fung.txt");
}

// ------------------------------------------------------------ number text

// The formatters build on the compiler's std::to_chars; here the MinGW
// runtime's snprintf, which rounds exactly like glibc's, is the oracle.
// It prints a negative not-a-number as "nan", glibc as "-nan": those are
// checked against fixed text.
void numbers_print_as_printf() {
  std::mt19937_64 random(20050610);
  std::uniform_real_distribution<double> exponent(-12.0, 12.0);
  int mismatches = 0;
  for (int i = 0; i < 200000 && mismatches < 10; ++i) {
    double v;
    if (i % 2 == 0) {
      // Any bit pattern: huge, tiny and subnormal values too.
      const std::uint64_t bits = random();
      std::memcpy(&v, &bits, sizeof v);
      if (std::isnan(v)) continue;
    } else {
      // The values recorder files hold, many of them near a rounding tie.
      v = std::pow(10.0, exponent(random)) * (random() % 2 ? 1 : -1);
    }
    char expected[400], actual[400];
    std::snprintf(expected, sizeof expected, "%lf", v);
    *varnex::format_fixed6(actual, v) = '\0';
    if (std::strcmp(expected, actual) != 0) {
      std::fprintf(stderr, "%%lf of %a: expected %s, got %s\n", v, expected,
                   actual);
      ++mismatches;
    }
    std::snprintf(expected, sizeof expected, "%9.4g", v);
    *varnex::format_g9_4(actual, v) = '\0';
    if (std::strcmp(expected, actual) != 0) {
      std::fprintf(stderr, "%%9.4g of %a: expected %s, got %s\n", v, expected,
                   actual);
      ++mismatches;
    }
    // Seventeen significant digits name the double exactly.
    std::snprintf(expected, sizeof expected, "%.16e", v);
    double back = 0.0;
    const char* end = expected + std::strlen(expected);
    if (varnex::parse_row_number(expected, end, &back) != end ||
        std::memcmp(&back, &v, sizeof v) != 0) {
      std::fprintf(stderr, "reading %s gave %a, not %a\n", expected, back, v);
      ++mismatches;
    }
  }
  CHECK(mismatches == 0);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* fixed6;
    const char* g9_4;
  } specials[] = {
      // value         %lf          %9.4g
      {nan, "nan", "      nan"},        {-nan, "-nan", "     -nan"},
      {inf, "inf", "      inf"},        {-inf, "-inf", "     -inf"},
      {-0.0, "-0.000000", "       -0"},
  };
  for (const auto& c : specials) {
    char text[400];
    *varnex::format_fixed6(text, c.value) = '\0';
    CHECK_SAME(c.fixed6, text, "%lf of a special value");
    *varnex::format_g9_4(text, c.value) = '\0';
    CHECK_SAME(c.g9_4, text, "%9.4g of a special value");
  }
}

// ---------------------------------------------------------------- key wait

HANDLE open_console_input() {
  return ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

INPUT_RECORD key_event(WORD key, wchar_t character, bool down) {
  INPUT_RECORD event{};
  event.EventType = KEY_EVENT;
  event.Event.KeyEvent.bKeyDown = down;
  event.Event.KeyEvent.wRepeatCount = 1;
  event.Event.KeyEvent.wVirtualKeyCode = key;
  event.Event.KeyEvent.uChar.UnicodeChar = character;
  return event;
}

void put_events(HANDLE input, const INPUT_RECORD* events, DWORD count) {
  DWORD written = 0;
  CHECK(::WriteConsoleInputW(input, events, count, &written) &&
        written == count);
}

struct KeyScene {
  HANDLE input;
  HANDLE wait_over;  // set by the main thread once wait_for_key returned
  INPUT_RECORD ender;
};

// Feeds the console while the main thread waits: first events that must
// not end the wait, then the one that must.
DWORD WINAPI feed_keys(void* param) {
  const KeyScene& scene = *static_cast<KeyScene*>(param);
  ::Sleep(400);  // the wait has begun and flushed what was typed ahead
  DWORD mode = 0;
  CHECK(::GetConsoleMode(scene.input, &mode));
  CHECK((mode & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                 ENABLE_PROCESSED_INPUT)) == 0);

  const WORD alone[] = {VK_SHIFT,    VK_LSHIFT,   VK_RSHIFT,  VK_CONTROL,
                        VK_LCONTROL, VK_RCONTROL, VK_MENU,    VK_LMENU,
                        VK_RMENU,    VK_CAPITAL,  VK_NUMLOCK, VK_SCROLL};
  for (WORD key : alone) {
    const INPUT_RECORD press[] = {key_event(key, 0, true),
                                  key_event(key, 0, false)};
    put_events(scene.input, press, 2);
  }
  INPUT_RECORD others[2] = {key_event('Q', L'q', false), {}};
  others[1].EventType = FOCUS_EVENT;
  others[1].Event.FocusEvent.bSetFocus = TRUE;
  put_events(scene.input, others, 2);
  ::Sleep(400);
  CHECK(::WaitForSingleObject(scene.wait_over, 0) == WAIT_TIMEOUT);

  put_events(scene.input, &scene.ender, 1);
  if (::WaitForSingleObject(scene.wait_over, 10000) != WAIT_OBJECT_0) {
    std::fprintf(stderr, "the key wait did not end on its key\n");
    std::fflush(stderr);
    ::ExitProcess(1);
  }
  return 0;
}

void key_wait_on_console() {
  const HANDLE input = open_console_input();
  if (!CHECK(input != INVALID_HANDLE_VALUE)) return;
  DWORD before = 0;
  CHECK(::GetConsoleMode(input, &before));

  // A letter and a function key (no character) each end the wait.
  const INPUT_RECORD enders[] = {key_event('X', L'x', true),
                                 key_event(VK_F5, 0, true)};
  for (const INPUT_RECORD& ender : enders) {
    // Typed before the wait began: must not end it.
    const INPUT_RECORD typed_ahead[] = {key_event('B', L'b', true),
                                        key_event(VK_RETURN, L'\r', true)};
    put_events(input, typed_ahead, 2);

    KeyScene scene{input, ::CreateEventW(nullptr, TRUE, FALSE, nullptr), ender};
    const HANDLE feeder =
        ::CreateThread(nullptr, 0, feed_keys, &scene, 0, nullptr);
    varnex::wait_for_key();
    ::SetEvent(scene.wait_over);
    ::WaitForSingleObject(feeder, INFINITE);
    ::CloseHandle(feeder);
    ::CloseHandle(scene.wait_over);

    DWORD after = 0;
    CHECK(::GetConsoleMode(input, &after));
    CHECK(after == before);
  }
  ::CloseHandle(input);
}

void key_wait_without_console() {
  // Standard input, output and error are files or pipes: no console.
  CHECK(open_console_input() == INVALID_HANDLE_VALUE);
  const ULONGLONG start = ::GetTickCount64();
  varnex::wait_for_key();
  CHECK(::GetTickCount64() - start < 2000);
}

// On a terminal of its own the program is alone in the console Wine makes
// for it, as after a drop onto its icon: the command line would wait for a
// key there. Without a console there is nothing to keep open.
void console_owner(bool on_console) {
  const std::uint32_t count = varnex::console_process_count();
  if (!CHECK(count == (on_console ? 1u : 0u)))
    std::fprintf(stderr, "console processes: %u\n",
                 static_cast<unsigned>(count));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "console" && mode != "no-console") {
    std::fprintf(stderr, "usage: platform_test console|no-console\n");
    return 2;
  }
  console_owner(mode == "console");
  if (mode == "console") {
    key_wait_on_console();
  } else {
    char temp[MAX_PATH];
    ::GetTempPathA(sizeof temp, temp);
    const std::string dir = std::string(temp) + "varnex-platform-" +
                            std::to_string(::GetCurrentProcessId());
    CHECK(::CreateDirectoryA(dir.c_str(), nullptr) != 0);
    text_output(dir);
    raw_output(dir);
    threads_write_text_at_once(dir);
    binary_input(dir);
    refused_names(dir);
    files_are_not_terminals(dir);
    identity_and_lock(dir);
    names_through_every_call(dir);
    case_as_the_file_system_folds_it();
    names_from_standard_input();
    numbers_print_as_printf();
    key_wait_without_console();
    for (const char* name :
         {"text.txt", "raw.bin", "thread_0.txt", "thread_1.txt", "thread_2.txt",
          "thread_3.txt", "thread_4.txt", "thread_5.txt", "input.txt",
          "plain.txt", "export.txt", "other.txt"})
      ::DeleteFileA((dir + "\\" + name).c_str());
    ::RemoveDirectoryA((dir + "\\folder").c_str());
    CHECK(::RemoveDirectoryA(dir.c_str()) != 0);  // every file was named above
  }
  std::fprintf(stderr, "%s: %d failed check%s\n", mode.c_str(), failures,
               failures == 1 ? "" : "s");
  return failures == 0 ? 0 : 1;
}
