// The user's data is never lost: no output file empties the input, whatever
// name or link leads to it; a second run on the same prefix is kept out by
// the log's lock; a run that cannot start leaves the user's files as they
// were; a file-size limit, closed standard descriptors and an unwritable
// transcript are reported instead of ending the run or corrupting a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "console.hpp"
#include "file_system.hpp"
#include "input_file.hpp"
#include "output_file.hpp"
#include "program_child.hpp"
#include "program_runner.hpp"

namespace varnex_test {
namespace {

// Runs the program to its end and collects its standard streams, whose
// files are then removed so that they do not show in a snapshot.
RunResult run_with(const fs::path& dir, const ChildSetup& setup) {
  ProgramChild child(dir, setup);
  RunResult result = child.finish();
  for (const char* name : {".stdin", ".stdout", ".stderr"})
    fs::remove(child.io_dir() / name);
  return result;
}

RunResult run_with(const fs::path& dir, const std::string& answers) {
  ChildSetup setup;
  setup.answers = answers;
  return run_with(dir, setup);
}

// Every name in the directory with its bytes (a directory as "<dir>",
// a symbolic link as "-> target"), for telling that a run changed nothing.
std::set<std::string> snapshot(const fs::path& dir) {
  std::set<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(e.path(), dir).string();
    if (e.is_symlink()) {
      entries.insert(name + " -> " + fs::read_symlink(e.path()).string());
    } else if (e.is_directory()) {
      entries.insert(name + " <dir>");
    } else {
      entries.insert(name + " = " + escaped(read_file(e.path())));
    }
  }
  return entries;
}

const std::string kX47 = "0.001000 1.000000 \n";
const std::string kY47 = "0.001000 2.000000\n";
const std::string kZ47 = "0.001000 -3.000000\n";
const std::string kLog47 = "Event number: 7 of OnOff block: 4\r\n \n";
const std::string kPeak47 = "7 \t 4 \t         1 \t         2 \t         3 \n";

std::string same_file_line(const std::string& output,
                           const std::string& input) {
  return "Varnex_data: " + output + ": is the input file " + input +
         ", left as it is\n";
}

// ------------------------------------------------- outputs that are the input

TEST(InputIsNeverAnOutput,
     SummaryFileThatIsTheInputEndsTheRunBeforeAnythingIsWritten) {
  struct Case {
    const char* input;
    const char* prefix;
    const char*
        link;   // made before the run: a link to "export.txt" under this name
    bool hard;  // a hard link rather than a symbolic one
    const char* shown;  // the summary file named on standard error
  } cases[] = {
      {"demo_log.txt", "demo", nullptr, false, "demo_log.txt"},
      {"demo_log.txt", "./demo", nullptr, false, "./demo_log.txt"},
      {"demo_log.txt", "sub/../demo", nullptr, false, "sub/../demo_log.txt"},
      // Found only after the log was created: the log is removed again.
      {"demo_rms.txt", "demo", nullptr, false, "demo_rms.txt"},
      {"export.txt", "link", "link_peak.txt", false, "link_peak.txt"},
      {"export.txt", "hard", "hard_log.txt", true, "hard_log.txt"},
      {"sub/../export.txt", "hard", "hard_rms.txt", true, "hard_rms.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " with prefix " + c.prefix);
    TempDir dir;
    fs::create_directory(dir / "sub");
    const std::string input_file = c.link ? "export.txt" : c.input;
    write_file(dir / input_file, kOneRecord);
    if (c.link && c.hard)
      fs::create_hard_link(dir / "export.txt", dir / c.link);
    if (c.link && !c.hard) fs::create_symlink("export.txt", dir / c.link);
    const auto before = snapshot(dir.path());

    const RunResult run = run_with(
        dir.path(), std::string(c.input) + " " + c.prefix + " 2 2 2\n");
    EXPECT_EQ(2, run.status);
    EXPECT_EQ(same_file_line(c.shown, c.input), run.err);
    EXPECT_EQ(std::string::npos, run.out.find("Enter type"));
    EXPECT_EQ(before,
              snapshot(dir.path()));  // the input byte for byte, no new file
  }
}

TEST(InputIsNeverAnOutput,
     ChannelFileThatIsTheInputIsLeftOutAndTheInputReadToItsEnd) {
  // Record 1 of block 1 comes first; two more follow behind more than a
  // megabyte of other lines, beyond the first block the program reads, so
  // that writing the first record into the input would change what is read.
  auto record = [](int event, const char* second_row) {
    return "Event number: " + std::to_string(event) + " of OnOff block: 1\r\n" +
           "Number of samples: 2\r\nSeconds,X,Y,Z\r\n"
           "0.000000e+00,1.0,1.0,1.0\r\n" +
           second_row;
  };
  std::string export_text = record(1, "1.000000e-03,1.0,2.0,-3.0\r\n");
  while (export_text.size() < (std::size_t{3} << 20))
    export_text +=
        "Trigger level 2.50 m/sec^2, pretrigger 10 %, unit VX3-0412\r\n";
  export_text += record(2, "1.000000e-03,4.0,5.0,6.0\r\n");
  export_text += record(3, "1.000000e-03,7.0,8.0,9.0\r\n");

  struct Case {
    const char* input;
    const char*
        link;  // made before the run: a link to the input under this name
    bool hard;
    const char* left_out;
  } cases[] = {
      {"r_x_1.1", nullptr, false, "r_x_1.1"},
      {"export.txt", "r_y_1.1", true, "r_y_1.1"},
      {"export.txt", "r_z_1.1", false, "r_z_1.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left_out);
    TempDir dir;
    write_file(dir / c.input, export_text);
    if (c.link && c.hard) fs::create_hard_link(dir / c.input, dir / c.link);
    if (c.link && !c.hard) fs::create_symlink(c.input, dir / c.link);

    const RunResult run =
        run_with(dir.path(), std::string(c.input) + " r 2 2 2\n");
    EXPECT_EQ(3, run.status);
    EXPECT_EQ(same_file_line(c.left_out, c.input), run.err);
    EXPECT_NE(std::string::npos,
              run.out.find(std::string("\n ") + c.left_out + " \n"));
    EXPECT_TRUE(same_bytes(export_text, read_file(dir / c.input)));
    // Every record is written, the other channels of the first included.
    const std::string first[] = {"0.001000 1.000000 \n", "0.001000 2.000000\n",
                                 "0.001000 -3.000000\n"};
    const char* names[] = {"r_x_1.1", "r_y_1.1", "r_z_1.1"};
    for (int k = 0; k < 3; ++k) {
      if (std::string(names[k]) != c.left_out) {
        EXPECT_EQ(first[k], read_file(dir / names[k])) << names[k];
      }
    }
    EXPECT_EQ("0.001000 4.000000 \n", read_file(dir / "r_x_1.2"));
    EXPECT_EQ("0.001000 9.000000\n", read_file(dir / "r_z_1.3"));
    EXPECT_EQ(3u, occurrences(read_file(dir / "r_peak.txt"), "\n"));
  }
}

// ----------------------------------------------------- summary files at start

TEST(SummaryFiles, RunThatCannotStartRemovesOnlyTheFilesItCreated) {
  struct Case {
    const char* name;
    const char* input;
    const char* existing_log;  // content of run_log.txt before, or nullptr
    const char* existing_rms;
    bool peak_is_directory;
    const char* err;
  } cases[] = {
      {"peak file is a directory", "in.txt", "old log\n", nullptr, true,
       "Varnex_data: run_peak.txt: Is a directory\n"},
      {"peak file is the input", "run_peak.txt", nullptr, "old rms\n", false,
       "Varnex_data: run_peak.txt: is the input file run_peak.txt, left as it "
       "is\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / c.input, kOneRecord);
    if (c.existing_log) write_file(dir / "run_log.txt", c.existing_log);
    if (c.existing_rms) write_file(dir / "run_rms.txt", c.existing_rms);
    if (c.peak_is_directory) fs::create_directory(dir / "run_peak.txt");
    const auto before = snapshot(dir.path());

    const RunResult run =
        run_with(dir.path(), std::string(c.input) + " run 2 2 2\n");
    EXPECT_EQ(2, run.status);
    EXPECT_EQ(c.err, run.err);
    // The files that were there are untouched; the one made is gone.
    EXPECT_EQ(before, snapshot(dir.path()));
  }
}

// ------------------------------------------------------------ the log's lock

TEST(Lock, HeldLogLockEndsTheRunWithoutTouchingAnything) {
  TempDir dir;
  write_file(dir / "in.txt", kOneRecord);
  write_file(dir / "run_log.txt", "old log\n");
  write_file(dir / "run_rms.txt", "old rms\n");
  write_file(dir / "run_x_4.7", "old x\n");
  const auto before = snapshot(dir.path());
  const int fd = ::open((dir / "run_log.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ::flock(fd, LOCK_EX | LOCK_NB));

  const RunResult run = run_with(dir.path(), "in.txt run 2 2 2\n");
  ::close(fd);
  EXPECT_EQ(2, run.status);
  EXPECT_EQ(
      "Varnex_data: run_log.txt: locked by another run writing the same "
      "files\n",
      run.err);
  EXPECT_EQ(before, snapshot(dir.path()));  // run_peak.txt not created either
}

// Waits until `path` holds `text`, for at most ten seconds.
bool wait_for_text(const fs::path& path, const std::string& text) {
  for (int i = 0; i < 1000; ++i) {
    if (read_file(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(Lock, SecondRunOnTheSamePrefixIsKeptOutUntilTheFirstEnds) {
  TempDir dir;
  const std::string second =
      "Event number: 9 of OnOff block: 9\r\nNumber of samples: 2\r\nSeconds\r\n"
      "0.0e+00,5,5,5\r\n1.0e-03,6,6,6\r\n";
  write_file(dir / "first.txt", kOneRecord);
  write_file(dir / "second.txt", second);

  // The first run has its summary files open and is asked for the type.
  int answers[2];
  ASSERT_EQ(0, ::pipe(answers));
  ChildSetup first_setup;
  first_setup.stdin_fd = answers[0];
  ProgramChild first(dir.path(), first_setup);
  ::close(answers[0]);
  ASSERT_EQ(10, ::write(answers[1], "first.txt ", 10));
  ASSERT_EQ(4, ::write(answers[1], "run\n", 4));
  const bool asked = wait_for_text(dir / ".stdout", "Enter type");
  if (!asked) ::close(answers[1]);
  ASSERT_TRUE(asked);

  // Meanwhile the log cannot be locked, and a second run ends at once.
  const int probe = ::open((dir / "run_log.txt").c_str(), O_RDONLY);
  ASSERT_GE(probe, 0);
  EXPECT_NE(0, ::flock(probe, LOCK_EX | LOCK_NB));
  TempDir other;  // the second run's own standard streams
  ChildSetup second_setup;
  second_setup.answers = "second.txt run 2 2 2\n";
  second_setup.io_dir = other.path();
  const RunResult second_run = run_with(dir.path(), second_setup);
  EXPECT_EQ(2, second_run.status);
  EXPECT_EQ(
      "Varnex_data: run_log.txt: locked by another run writing the same "
      "files\n",
      second_run.err);
  EXPECT_FALSE(fs::exists(dir / "run_x_9.9"));

  // The first run finishes as if alone, and gives the lock back.
  ASSERT_EQ(6, ::write(answers[1], "2 2 2\n", 6));
  ::close(answers[1]);
  const RunResult run = first.finish();
  EXPECT_EQ(1, run.status);
  EXPECT_EQ("", run.err);
  EXPECT_EQ(kX47, read_file(dir / "run_x_4.7"));
  EXPECT_EQ(kLog47, read_file(dir / "run_log.txt"));
  EXPECT_EQ(kPeak47, read_file(dir / "run_peak.txt"));
  EXPECT_EQ(0, ::flock(probe, LOCK_EX | LOCK_NB));
  ::close(probe);
}

TEST(Lock, BelongsToTheOpenedFileNotToTheProcess) {
  // A second opening in the same process is refused, and closing some other
  // descriptor of the file does not give the lock away.
  TempDir dir;
  const std::string name = (dir / "run_log.txt").string();
  int first = -1, second = -1, third = -1;
  ASSERT_EQ(0, varnex::open_for_writing_unemptied(name, first));
  ASSERT_EQ(0, varnex::open_for_writing_unemptied(name, second));
  ASSERT_EQ(0, varnex::open_for_writing_unemptied(name, third));
  EXPECT_EQ(varnex::FileLock::kTaken, varnex::lock_file(first));
  EXPECT_EQ(varnex::FileLock::kHeldElsewhere, varnex::lock_file(second));
  varnex::close_file(third);
  EXPECT_EQ(varnex::FileLock::kHeldElsewhere, varnex::lock_file(second));
  varnex::close_file(first);
  EXPECT_EQ(varnex::FileLock::kTaken, varnex::lock_file(second));
  varnex::close_file(second);
}

// --------------------------------------------------- limits and descriptors

TEST(FileSizeLimit, WriteBeyondTheLimitIsReportedAndTheRunGoesOn) {
  // Record 7 of block 4 writes about 90 KB per channel, past a 64 KiB limit;
  // record 8 after it is small.
  constexpr rlim_t kLimit = 64 * 1024;
  std::string input =
      "Event number: 7 of OnOff block: 4\r\nNumber of samples: "
      "5000\r\nSeconds\r\n";
  for (int i = 0; i < 5000; ++i) {
    char row[64];
    std::snprintf(row, sizeof row, "%.6e,1,2,-3\r\n", i * 1e-3);
    input += row;
  }
  input +=
      "Event number: 8 of OnOff block: 4\r\nNumber of samples: 2\r\nSeconds\r\n"
      "0.0e+00,1,1,1\r\n1.0e-03,1,2,-3\r\n";
  TempDir dir;
  write_file(dir / "in.txt", input);
  ChildSetup setup;
  setup.answers = "in.txt run 2 2 2\n";
  setup.file_size_limit = kLimit;
  const RunResult run = run_with(dir.path(), setup);
  EXPECT_EQ(3, run.status);  // not ended by SIGXFSZ (128 + 25)
  // The cut files are removed: none looks like a shorter, complete record.
  // The record's summary lines stay, their values being right.
  EXPECT_EQ(
      "Varnex_data: run_x_4.7: File too large; it could not be written whole "
      "and was removed\n"
      "Varnex_data: run_y_4.7: File too large; it could not be written whole "
      "and was removed\n"
      "Varnex_data: run_z_4.7: File too large; it could not be written whole "
      "and was removed\n",
      run.err);
  for (const char* name : {"run_x_4.7", "run_y_4.7", "run_z_4.7"})
    EXPECT_FALSE(fs::exists(dir / name)) << name;
  EXPECT_EQ(kX47, read_file(dir / "run_x_4.8"));
  EXPECT_EQ(2u, occurrences(read_file(dir / "run_rms.txt"), "\n"));
  EXPECT_EQ(0u, read_file(dir / "run_rms.txt").find("7 \t 4 \t"));
}

TEST(StandardDescriptors, ClosedOutputAndErrorAreNotTakenByTheRunsFiles) {
  // With descriptors 1 and 2 closed, the input and the log would take their
  // numbers: the transcript would go into the input and the error line for
  // the y file into the log.
  TempDir dir;
  write_file(dir / "in.txt", kOneRecord);
  fs::create_directory(dir / "run_y_4.7");
  ChildSetup setup;
  setup.answers = "in.txt run 2 2 2\n";
  setup.closed = {1, 2};
  const RunResult run = run_with(dir.path(), setup);
  EXPECT_EQ(3, run.status);
  EXPECT_EQ(kLog47, read_file(dir / "run_log.txt"));
  EXPECT_EQ(kOneRecord, read_file(dir / "in.txt"));
  EXPECT_EQ(kX47, read_file(dir / "run_x_4.7"));
  EXPECT_EQ(kPeak47, read_file(dir / "run_peak.txt"));
}

TEST(Transcript, UnwritableTranscriptIsReportedOnceWithStatusThree) {
  TempDir dir;
  write_file(dir / "in.txt", kOneRecord);
  ChildSetup setup;
  setup.answers = "in.txt run 2 2 2\n";
  setup.stdout_path = "/dev/full";
  const RunResult run = run_with(dir.path(), setup);
  EXPECT_EQ(3, run.status);
  EXPECT_EQ("Varnex_data: standard output: No space left on device\n", run.err);
  EXPECT_EQ(kX47, read_file(dir / "run_x_4.7"));
  EXPECT_EQ(kY47, read_file(dir / "run_y_4.7"));
  EXPECT_EQ(kZ47, read_file(dir / "run_z_4.7"));
  EXPECT_EQ(kPeak47, read_file(dir / "run_peak.txt"));
}

// --------------------------------------------------------------- output file

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

TEST(OutputFile, OpeningAgainClosesTheHeldDescriptor) {
  TempDir dir;
  varnex::OutputStorage storage;
  varnex::OutputFile file(4096);
  const std::size_t before = open_descriptors();
  for (const char* name : {"a", "b", "c", "d"}) {
    ASSERT_EQ(0, file.open(storage, (dir / name).string()));
    file.write(name);
  }
  EXPECT_EQ(before + 1, open_descriptors());
  EXPECT_EQ(0, file.close());
  EXPECT_EQ(before, open_descriptors());
  // What was buffered for a file went into it before the next was opened.
  EXPECT_EQ("a", read_file(dir / "a"));
  EXPECT_EQ("c", read_file(dir / "c"));
  EXPECT_EQ("d", read_file(dir / "d"));
}

}  // namespace
}  // namespace varnex_test
