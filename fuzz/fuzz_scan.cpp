// Arbitrary bytes as an input file, through the whole scan: the block reader
// and its 99-character line splitter, the record scanner, the data-row
// parser, the sample store and the record writer with its buffered files.
//
// Each input is scanned twice, with a worker taking rows ahead for every
// record and without, and the outputs must be the same.
//
// The first two bytes choose the run options, the rest is the file:
//   byte 0 % 3: scale factor 1.0, 0.102 or 1,000,000.0
//   byte 1 % 3: mean-removal answer 0, 1 (yes) or 2
// With the digits '0' to '2' in front, a seed stays a readable export.
//
// Each input gets a RunState of its own, built by the program's own
// constructor, its input and summary files opened by the program's own
// functions (InputFile::open, open_summary_files), so that nothing here can
// drift from the program as the state grows, and a finding replays alone
// exactly as it arose. The price is the state's few megabytes of buffers
// allocated and poisoned anew for each input, several times the cost of the
// scan itself under ASan.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "Varnex_data.hpp"
#include "console.hpp"
#include "input_file.hpp"
#include "output_file.hpp"
#include "record_scanner.hpp"
#include "run_state.hpp"
#include "sample_store.hpp"

namespace {

namespace fs = std::filesystem;

struct Workspace {
  fs::path dir;
  std::string input_path;
  int null_fd = -1;

  Workspace() {
    char pattern[] = "/dev/shm/varnex-fuzz-scan-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) std::abort();
    dir = made;
    input_path = (dir / "input.txt").string();
    null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd < 0) std::abort();
  }
  ~Workspace() {
    std::error_code ec;
    fs::remove_all(dir, ec);
    ::close(null_fd);
  }
};

Workspace& workspace() {
  static Workspace w;
  return w;
}

void write_input(const std::string& path, const std::uint8_t* data,
                 std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) std::abort();
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) std::abort();
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

std::string read_whole(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) std::abort();
  std::string bytes;
  char buffer[1 << 14];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return bytes;
}

// Every output file of one scan of the input file, name and bytes.
using Outputs = std::map<std::string, std::string>;

// One scan of the input file written beforehand, with a worker taking rows
// ahead for records of at least `ahead_min` samples (INT32_MAX: never).
Outputs scan_once(Workspace& w, double scale, std::int32_t mean_removal,
                  std::int32_t ahead_min) {
  varnex::RunState state;
  state.console.out.attach(w.null_fd, "/dev/null");
  state.console.interactive = false;
  state.writer_threads.workers_wanted = 1;
  state.writer_threads.ahead_min_samples = ahead_min;
  state.input_name = w.input_path;
  if (state.input_file.open(state.input_name) != 0) std::abort();
  // The outputs go to a directory of their own, made afresh for each scan:
  // a long-lived directory that has seen thousands of files come and go
  // becomes slow to list.
  const fs::path out_dir = w.dir / "out";
  if (::mkdir(out_dir.c_str(), 0755) != 0) std::abort();
  state.output_prefix = (out_dir / "run").string();
  if (!varnex::open_summary_files(state)) std::abort();
  state.options.scale_factor = scale;
  state.options.mean_removal = mean_removal;

  varnex::scan_records(state);

  // Every record ends with its channel files closed; the summary files and
  // the console are written out as the run's end writes them, after the
  // records handed to the background writer are complete.
  if (state.x_file.is_open() || state.y_file.is_open() ||
      state.z_file.is_open())
    std::abort();
  varnex::finish_summary_files(state);
  state.console.out.flush();
  if (state.last_count < 0 || state.line_buffer.size() >= varnex::kLineLimit)
    std::abort();

  Outputs outputs;
  for (const auto& entry : fs::directory_iterator(out_dir))
    outputs[entry.path().filename().string()] = read_whole(entry.path());
  fs::remove_all(out_dir);

  // The three channel files of a record hold the same samples, so the same
  // number of lines.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 2) return 0;
  Workspace& w = workspace();

  static constexpr double kScales[] = {1.0, varnex::kAccelToG,
                                       varnex::kStrainToMicrostrain};
  const double scale = kScales[data[0] % 3];
  const std::int32_t mean_removal = data[1] % 3;
  data += 2;
  size -= 2;

  write_input(w.input_path, data, size);
  // Rows taken ahead by a worker, for every record however short, must
  // leave every output as the scanner alone leaves it.
  if (scan_once(w, scale, mean_removal, 1) !=
      scan_once(w, scale, mean_removal, INT32_MAX))
    std::abort();
  return 0;
}
