// The program under injected faults (tests/fault_shim.c, in LD_PRELOAD):
// memory running out at any allocation of a batch, and writes that are
// short, interrupted or fail for lack of space. No fault may abort the run
// or pass without a word, and faults the program can ride out (short and
// interrupted writes) must not change a byte.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "program_child.hpp"

namespace {

using namespace varnex_test;

const std::string kShim = std::string("LD_PRELOAD=") + VARNEX_FAULT_SHIM;

RunResult run_faulty(const fs::path& dir, const std::vector<std::string>& args,
                     std::vector<std::string> faults) {
  ChildSetup setup;
  setup.args = args;
  faults.push_back(kShim);
  setup.environment = std::move(faults);
  ProgramChild child(dir, setup);
  RunResult result = child.finish();
  for (const char* name : {".stdin", ".stdout", ".stderr"})
    fs::remove(child.io_dir() / name);
  return result;
}

// Memory running out at the n-th allocation, for n across the whole run of
// a batch of four exports on two workers with pictures: the run ends with
// status 0, 2 or 3, never by a signal; and every export whose result line
// does not say it was converted whole is named on standard error (or the
// batch could not start at all, with status 2 and nothing made).
TEST(FaultInjection, MemoryRunningOutAnywhereInABatchIsReportedNeverAnAbort) {
  const std::vector<std::string> exports = {"e1.txt", "e2.txt", "e3.txt",
                                            "e4.txt"};
  std::vector<std::string> args = {"-j", "2", "--plot", "-o", "out"};
  args.insert(args.end(), exports.begin(), exports.end());
  std::set<int> statuses;
  // From the first allocations of main (libstdc++ takes its own reserve
  // for exceptions before) to past the batch's last.
  for (long n = 1; n <= 1200; n += 17) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " and later fail");
    TempDir dir;
    for (const std::string& name : exports)
      write_file(dir / name, sample_export());
    const RunResult run = run_faulty(
        dir.path(), args, {"VARNEX_FAULT_ALLOCATIONS=" + std::to_string(n)});
    statuses.insert(run.status);
    ASSERT_TRUE(run.status == 0 || run.status == 2 || run.status == 3)
        << run.status << "\n"
        << run.err;
    if (run.status == 0) {
      EXPECT_EQ("", run.err);
      continue;
    }
    EXPECT_NE("", run.err);
    for (const std::string& name : exports) {
      const bool whole =
          run.out.find(name + ": 3 records written, 0 incomplete") !=
          std::string::npos;
      const bool named = run.err.find(name) != std::string::npos;
      const bool nothing_made = !fs::exists(dir / "out");
      EXPECT_TRUE(whole || named || (run.status == 2 && nothing_made))
          << name << " status " << run.status << "\nout: " << run.out
          << "\nerr: " << run.err;
    }
  }
  // The range reaches from a batch that cannot start to one that completes.
  EXPECT_TRUE(statuses.count(2) && statuses.count(0));
}

// Writes that take only part of what they are given, or are interrupted
// before they write anything, are retried: the same bytes as without them.
TEST(FaultInjection, ShortAndInterruptedWritesChangeNoByte) {
  TempDir plain;
  write_file(plain / "a.txt", sample_export());
  const RunResult reference = run_faulty(plain.path(), {"a.txt"}, {});
  ASSERT_EQ(0, reference.status) << reference.err;
  const Files want = files_in(plain.path());
  for (const char* kind : {"short", "eintr"}) {
    SCOPED_TRACE(kind);
    TempDir dir;
    write_file(dir / "a.txt", sample_export());
    const RunResult run = run_faulty(
        dir.path(), {"a.txt"}, {std::string("VARNEX_FAULT_WRITES=") + kind});
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("", run.err);
    const Files got = files_in(dir.path());
    ASSERT_EQ(want.size(), got.size());
    for (const auto& [name, bytes] : want)
      EXPECT_TRUE(same_bytes(bytes, got.at(name))) << name;
  }
}

// A disk that fills up in the middle of the run: status 3, the files that
// could not be written named on standard error, and no channel file left
// cut: every one that is there is whole. The command line's export line
// counts the files not written. Records small enough for the background
// writer and larger ones alike.
TEST(FaultInjection, ADiskFillingUpLeavesNoCutFile) {
  std::string input;
  for (int r = 1; r <= 30; ++r)
    input += generated_record(r, 1, r % 10 == 0 ? 70'000 : 500,
                              r % 10 == 0 ? 70'000 : 500);
  TempDir whole;
  write_file(whole / "in.txt", input);
  const RunResult reference = run_faulty(whole.path(), {"in.txt"}, {});
  ASSERT_EQ(0, reference.status) << reference.err;
  const Files want = files_in(whole.path());
  for (const long bytes : {0L, 1000L, 200'000L, 3'000'000L, 6'000'000L}) {
    SCOPED_TRACE(bytes);
    TempDir dir;
    write_file(dir / "in.txt", input);
    const RunResult run =
        run_faulty(dir.path(), {"in.txt"},
                   {"VARNEX_FAULT_WRITES=enospc",
                    "VARNEX_FAULT_WRITE_BYTES=" + std::to_string(bytes)});
    EXPECT_EQ(3, run.status);
    EXPECT_NE(std::string::npos, run.err.find("No space left on device"))
        << run.err;
    std::size_t channel_files = 0;
    for (const auto& [name, bytes_there] : files_in(dir.path())) {
      if (name.rfind("in_", 0) != 0 || name.find(".txt") != std::string::npos)
        continue;
      ++channel_files;
      EXPECT_TRUE(same_bytes(want.at(name), bytes_there)) << name;
    }
    const std::size_t removed = 3 * 30 - channel_files;
    if (removed > 0) {
      EXPECT_NE(std::string::npos,
                run.out.find(std::to_string(removed) + " files not written"))
          << run.out;
    }
  }
}

// A log file its file system will not lock: one line says so, and the run
// goes on to write everything.
TEST(FaultInjection, ALockTheFileSystemRefusesIsOneWarning) {
  TempDir dir;
  write_file(dir / "a.txt", sample_export());
  const RunResult run =
      run_faulty(dir.path(), {"a.txt"}, {"VARNEX_FAULT_FLOCK=enolck"});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(
      "Varnex_data: a_log.txt: could not be locked (the file system would "
      "not); going on without the lock, so no other run may write these "
      "files meanwhile\n",
      run.err);
  EXPECT_NE("", read_file(dir / "a_x_1.3"));
}

}  // namespace
