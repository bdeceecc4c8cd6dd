// What the whole-conversion fuzz targets share: the input as a file the
// system holds in memory, one conversion of it with every output held in
// memory, and the comparison of two conversions' outputs. Nothing here
// creates a file in the file system.
//
// Each conversion gets a RunState of its own, built by the program's own
// constructor, its input and summary files opened by the program's own
// functions (InputFile::open, open_summary_files), so that nothing here can
// drift from the program as the state grows, and a finding replays alone
// exactly as it arose.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "Varnex_data.hpp"
#include "channel_pipeline.hpp"
#include "console.hpp"
#include "executor.hpp"
#include "input_file.hpp"
#include "record_scanner.hpp"
#include "run_state.hpp"
#include "test_support.hpp"

namespace varnex_fuzz {

// The fuzz input's file: an ordinary file in the system's memory (memfd),
// opened by the program by name (/proc/self/fd/N) and read as any other,
// by two threads at once too, that no folder lists.
class MemoryInput {
 public:
  MemoryInput() : fd_(::memfd_create("varnex-fuzz-input", MFD_CLOEXEC)) {
    if (fd_ < 0) std::abort();
    name_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryInput() { ::close(fd_); }
  MemoryInput(const MemoryInput&) = delete;
  MemoryInput& operator=(const MemoryInput&) = delete;

  // Makes the file hold exactly these bytes.
  void fill(const std::uint8_t* data, std::size_t size) {
    if (::ftruncate(fd_, 0) != 0) std::abort();
    for (std::size_t at = 0; at < size;) {
      const ssize_t n =
          ::pwrite(fd_, data + at, size - at, static_cast<off_t>(at));
      if (n <= 0) std::abort();
      at += static_cast<std::size_t>(n);
    }
  }
  const std::string& name() const noexcept { return name_; }

 private:
  int fd_;
  std::string name_;
};

// The run options an input's first two bytes choose, taken off the input:
//   byte 0 % 3: scale factor 1.0, 0.102 or 1,000,000.0
//   byte 1 % 3: mean-removal answer 0, 1 (yes) or 2
// With the digits '0' to '2' in front, a seed stays a readable export.
// False for an input shorter than two bytes.
inline bool take_options(const std::uint8_t*& data, std::size_t& size,
                         varnex::RunOptions& options) {
  if (size < 2) return false;
  static constexpr double kScales[] = {1.0, varnex::kAccelToG,
                                       varnex::kStrainToMicrostrain};
  options.scale_factor = kScales[data[0] % 3];
  options.mean_removal = data[1] % 3;
  data += 2;
  size -= 2;
  return true;
}

// The worker threads every conversion of the fuzzing process uses, as the
// program's batch shares one set among its exports: started once, not per
// input.
inline varnex::Executor& process_executor() {
  static varnex::Executor executor(varnex::usable_processors() - 1);
  return executor;
}

// Every output of one conversion, name and bytes; the console's transcript
// is the one named kConsoleName.
using Outputs = std::map<std::string, std::string>;
inline constexpr const char* kConsoleName = "console";
inline constexpr std::size_t kConsoleBuffer = std::size_t{1} << 12;

// Converts the file `input_name` with `options`, after `setup` has set the
// run state's mode and threads, every output held in memory, and returns
// the outputs. The steps are those of the program's run: the input and the
// summary files opened, the scan, the summary files written out after the
// records written in the background are complete. Aborts where the
// conversion breaks what every run keeps: every record ends with its
// channel files closed, and the three channel files of a record hold the
// same number of lines.
template <typename Setup>
Outputs convert_in_memory(const std::string& input_name,
                          const varnex::RunOptions& options, Setup setup) {
  varnex::RunState state;
  state.executor.use(process_executor());
  state.outputs.keep_in_memory();
  setup(state);
  // The transcript of a short input is short; its buffer's memory, like
  // every other buffer's, is taken anew for each conversion.
  state.console.out.set_capacity(kConsoleBuffer);
  if (state.console.out.open(state.outputs, kConsoleName) != 0) std::abort();
  state.console.interactive = false;
  state.input_name = input_name;
  if (state.input_file.open(state.input_name) != 0) std::abort();
  state.output_prefix = "run";
  if (!varnex::open_summary_files(state)) std::abort();
  state.options = options;

  varnex::scan_records(state);

  if (state.x_file.is_open() || state.y_file.is_open() ||
      state.z_file.is_open())
    std::abort();
  varnex::finish_summary_files(state);
  if (state.console.out.close() != 0) std::abort();
  if (state.last_count < 0 || state.line_buffer.size() >= varnex::kLineLimit)
    std::abort();

  Outputs outputs = state.outputs.memory_files();
  const auto lines = [&outputs](const std::string& name) {
    const auto file = outputs.find(name);
    if (file == outputs.end()) std::abort();
    return std::count(file->second.begin(), file->second.end(), '\n');
  };
  for (const auto& file : outputs) {
    const std::string& name = file.first;
    if (name.rfind("run_x_", 0) != 0) continue;
    const std::string id = name.substr(6);
    const auto x_lines = lines(name);
    if (lines("run_y_" + id) != x_lines || lines("run_z_" + id) != x_lines)
      std::abort();
  }
  return outputs;
}

// Aborts when the two conversions' outputs differ, having named on standard
// error the first output that differs and its first differing line,
// escaped.
inline void expect_same_outputs(const Outputs& a, const Outputs& b,
                                const char* a_name, const char* b_name) {
  if (a == b) return;
  auto ia = a.begin();
  auto ib = b.begin();
  while (ia != a.end() && ib != b.end() && *ia == *ib) {
    ++ia;
    ++ib;
  }
  if (ia == a.end() || ib == b.end() || ia->first != ib->first) {
    std::fprintf(stderr, "outputs differ: %s has %s, %s has %s\n", a_name,
                 ia == a.end() ? "(no more)" : ia->first.c_str(), b_name,
                 ib == b.end() ? "(no more)" : ib->first.c_str());
    std::abort();
  }
  const std::string_view x = ia->second, y = ib->second;
  const std::size_t at = static_cast<std::size_t>(
      std::mismatch(x.begin(), x.end(), y.begin(), y.end()).first - x.begin());
  // The differing line starts after the last line feed before `at`.
  const std::size_t from = at == 0 ? 0 : x.rfind('\n', at - 1) + 1;
  const auto line_of = [from](std::string_view text) {
    const std::string_view rest = text.substr(std::min(from, text.size()));
    return varnex_test::escaped(rest.substr(0, rest.find('\n')));
  };
  std::fprintf(stderr, "%s differs at byte %zu:\n  %s: \"%s\"\n  %s: \"%s\"\n",
               ia->first.c_str(), at, a_name, line_of(x).c_str(), b_name,
               line_of(y).c_str());
  std::abort();
}

}  // namespace varnex_fuzz
