// Outputs held in memory against the file system, which is the oracle: the
// same opening, emptying and removal of names, and whole conversions, with
// the channel pipeline at work in the background and the foreground, whose
// files hold the same bytes either way.
#include "output_storage.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Varnex_data.hpp"
#include "channel_pipeline.hpp"
#include "output_file.hpp"
#include "program_runner.hpp"
#include "record_scanner.hpp"
#include "run_state.hpp"
#include "test_support.hpp"

namespace varnex_test {
namespace {

using varnex::OutputFile;
using varnex::OutputStorage;

// What one step of the sequence below gave: its status, the created flag
// where it has one, and the file's bytes afterwards ("(none)" when the name
// does not exist).
struct Step {
  int status = 0;
  bool created = false;
  std::string bytes;

  bool operator==(const Step&) const = default;
};

// Opens, writes, empties and removes names in `storage`, with names made
// by `path`, and tells what each step gave; `read` gives a name's bytes.
template <typename Path, typename Read>
std::vector<Step> steps_in(OutputStorage& storage, Path path, Read read) {
  std::vector<Step> steps;
  OutputFile file(64);
  const auto after = [&](int status, bool created, const char* name) {
    steps.push_back({status, created, read(path(name))});
  };
  bool created = false;
  // A new name is made; opened again, unemptied, it keeps its bytes until
  // empty() empties it.
  int status = file.open_unemptied(storage, path("a"), created);
  file.write("first\n");
  file.close();
  after(status, created, "a");
  status = file.open_unemptied(storage, path("a"), created);
  after(status, created, "a");
  const int emptied = file.empty();
  file.write("after\n");
  file.close();
  after(emptied, created, "a");
  // open() empties what was there before.
  status = file.open(storage, path("a"));
  file.write("opened\n");
  file.close();
  after(status, false, "a");
  // A file written in pieces larger than its buffer.
  status = file.open(storage, path("b"));
  const std::string large(200, 'x');
  file.write(large);
  file.write("end\n");
  file.close();
  after(status, false, "b");
  // Removal, of a name that exists and of one that does not.
  after(storage.remove(path("a")), false, "a");
  after(storage.remove(path("a")), false, "a");
  after(storage.remove(path("never")), false, "never");
  return steps;
}

TEST(OutputStorage, MemoryFilesOpenEmptyAndGoAsFilesDo) {
  TempDir dir;
  OutputStorage files;
  const auto in_dir = [&](const char* name) { return (dir / name).string(); };
  const std::vector<Step> want = steps_in(files, in_dir, [](const auto& name) {
    return fs::exists(name) ? read_file(name) : "(none)";
  });

  OutputStorage memory;
  memory.keep_in_memory();
  const auto bare = [](const char* name) { return std::string(name); };
  const std::vector<Step> got = steps_in(memory, bare, [&](const auto& name) {
    const auto file = memory.memory_files().find(name);
    return file == memory.memory_files().end() ? "(none)" : file->second;
  });
  ASSERT_EQ(want.size(), got.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    EXPECT_EQ(want[i].status, got[i].status);
    EXPECT_EQ(want[i].created, got[i].created);
    EXPECT_EQ(want[i].bytes, got[i].bytes);
  }
  // The oracle itself: the sequence made what it says.
  EXPECT_EQ(want[0], (Step{0, true, "first\n"}));
  EXPECT_EQ(want[1], (Step{0, false, "first\n"}));
  EXPECT_EQ(want[2], (Step{0, false, "after\n"}));
  EXPECT_EQ(want[3], (Step{0, false, "opened\n"}));
  EXPECT_EQ(want[6].status, ENOENT);
  EXPECT_TRUE(files.memory_files().empty());
}

// Every output of one in-process conversion of `input` (in the folder
// `dir`, as "in.txt"), the console's transcript as "console.txt", by name
// relative to the folder. The writer's thresholds are lowered so that
// records of up to 40 samples are written in the background, longer ones
// in the foreground, in chunks of 64 samples, and every record's later rows
// are taken ahead.
Files convert(const TempDir& dir, bool in_memory) {
  auto state = std::make_unique<varnex::RunState>();
  varnex::RunState& s = *state;
  if (in_memory) s.outputs.keep_in_memory();
  s.input_name = (dir / "in.txt").string();
  s.output_prefix = (dir / "run").string();
  s.options.mean_removal = 1;
  s.options.scale_factor = varnex::kAccelToG;
  varnex::ParallelWork& threads = s.parallel_work;
  threads.workers_wanted = 1;
  threads.background_max_samples = 40;
  threads.chunk_samples = 64;
  threads.ahead_min_samples = 1;
  s.console.interactive = false;
  EXPECT_EQ(0, s.input_file.open(s.input_name));
  EXPECT_EQ(0, s.console.out.open(s.outputs, (dir / "console.txt").string()));
  EXPECT_TRUE(varnex::open_summary_files(s));
  varnex::scan_records(s);
  varnex::finish_summary_files(s);
  EXPECT_EQ(0, s.console.out.close());
  EXPECT_TRUE(s.channel_pipeline.started());
  EXPECT_GT(s.channel_pipeline.background_records(), 0u);
  if (!in_memory) return files_in(dir.path(), {"in.txt"});
  Files files;
  const std::string folder = dir.path().string() + "/";
  for (const auto& [name, bytes] : s.outputs.memory_files()) {
    EXPECT_TRUE(name.starts_with(folder)) << name;
    files[name.substr(folder.size())] = bytes;
  }
  return files;
}

TEST(OutputStorage, AConversionInMemoryGivesTheBytesOfTheFileSystem) {
  TempDir dir;
  // Short records in the background, long ones in chunks, one
  // cut short by the end of the file.
  write_file(dir / "in.txt", generated_record(1, 1, 3, 3) +
                                 generated_record(2, 1, 40, 40) +
                                 generated_record(3, 1, 500, 500) +
                                 generated_record(4, 2, 7, 7) +
                                 generated_record(5, 2, 300, 120));
  const Files memory = convert(dir, true);
  EXPECT_TRUE(files_in(dir.path(), {"in.txt"}).empty())
      << "a conversion in memory made files";
  const Files files = convert(dir, false);
  ASSERT_EQ(files.size(), 16u);  // 4 records x 3, 3 summary files, console
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const auto in_memory = memory.find(name);
    ASSERT_NE(in_memory, memory.end());
    EXPECT_TRUE(same_bytes(bytes, in_memory->second));
  }
  EXPECT_EQ(memory.size(), files.size());
}

}  // namespace
}  // namespace varnex_test
