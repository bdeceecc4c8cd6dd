// The built program's memory: a record that can never complete costs none,
// and an address-space limit (ulimit -v) is met with a smaller reservation,
// a named record that could not be held, or one line saying that memory ran
// out, never an abort. Skipped under the sanitizers, whose own memory use
// dwarfs what is measured here and which cannot start in a small address
// space.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "program_child.hpp"
#include "program_runner.hpp"
#include "test_support.hpp"

namespace varnex_test {
namespace {

TEST(MemoryBound, ARecordThatCannotCompleteKeepsNoSamples) {
  if (VARNEX_UNDER_SANITIZER)
    GTEST_SKIP() << "peak memory is the sanitizers' own";
  // 4,000,000 short taken rows under a negative count: stored, they would
  // fill 128 MB of the store.
  constexpr long kRows = 4'000'000;
  std::string input =
      "Event number: 1 of OnOff block: 1\nNumber of samples: -1\nSeconds\n";
  input.reserve(input.size() + 5 * kRows);
  for (long i = 0; i < kRows; ++i) input += "1e-3\n";
  TempDir dir;
  write_file(dir / "in.txt", input);
  input = {};
  const RunResult run = run_program(dir.path(), "in.txt run 2 2 2\n");
  EXPECT_EQ(1, run.status);
  EXPECT_EQ("", run.err);
  EXPECT_NE(std::string::npos, run.out.find("\n\n\n i=0 \n\n last=0 \n"));
  EXPECT_FALSE(fs::exists(dir / "run_x_1.1"));
  EXPECT_LT(run.max_rss_kib, 32 * 1024) << "peak resident memory, KiB";
}

TEST(AddressLimit, SmallExportsRunAndLargeRecordsAreNamed) {
  if (VARNEX_UNDER_SANITIZER)
    GTEST_SKIP() << "the sanitizers need a large address space";
  {
    SCOPED_TRACE("300 samples in 100,000 KiB");
    TempDir dir;
    write_file(dir / "in.txt", generated_record(1, 1, 300, 300));
    ProgramChild child(dir.path(), "in.txt run 2 2 2\n", 100'000);
    const RunResult run = child.finish();
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("", run.err);
    EXPECT_EQ(299u, occurrences(read_file(dir / "run_x_1.1"), "\n"));
    EXPECT_EQ(1u, occurrences(read_file(dir / "run_rms.txt"), "\n"));
  }
  {
    // 1,500,000 samples need 48 MB in the store, more than the whole
    // limit: that record is named and left out, the others are written.
    SCOPED_TRACE("a record larger than 40,000 KiB");
    TempDir dir;
    write_file(dir / "in.txt",
               generated_record(1, 1, 3, 3) +
                   generated_record(2, 1, 1'500'000, 1'500'000) +
                   generated_record(3, 1, 2, 2));
    ProgramChild child(dir.path(), "in.txt run 2 2 2\n", 40'000);
    const RunResult run = child.finish();
    EXPECT_EQ(3, run.status);
    EXPECT_EQ(
        "Varnex_data: in.txt: the samples of the record of event 2, block 1 "
        "could not be held in memory; it was not written\n",
        run.err);
    EXPECT_EQ(2u, occurrences(read_file(dir / "run_x_1.1"), "\n"));
    EXPECT_FALSE(fs::exists(dir / "run_x_1.2"));
    EXPECT_EQ(1u, occurrences(read_file(dir / "run_x_1.3"), "\n"));
    EXPECT_EQ(2u, occurrences(read_file(dir / "run_rms.txt"), "\n"));
  }
  {
    // A small export's buffers and store are sized for it: they fit where
    // a large export's would not.
    SCOPED_TRACE("3 samples in 8,000 KiB");
    TempDir dir;
    write_file(dir / "in.txt", generated_record(1, 1, 3, 3));
    ProgramChild child(dir.path(), "in.txt run 2 2 2\n", 8'000);
    const RunResult run = child.finish();
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("", run.err);
    EXPECT_EQ(2u, occurrences(read_file(dir / "run_x_1.1"), "\n"));
  }
  {
    // Too small for the buffers that an export of more than a megabyte
    // takes before its scan (the input's block, the summary files' and the
    // console's): a little more than the program itself needs to start.
    SCOPED_TRACE("an export of 1.3 MB in 6,700 KiB");
    TempDir dir;
    write_file(dir / "in.txt", generated_record(1, 1, 60'000, 60'000));
    ProgramChild child(dir.path(), "in.txt run 2 2 2\n", 6'700);
    const RunResult run = child.finish();
    EXPECT_EQ(2, run.status);
    EXPECT_EQ("Varnex_data: out of memory\n", run.err);
  }
}

// More memory never loses a record: under every address-space limit from
// one that holds the record's samples upwards, the record is written. Where
// the samples nearly fill the limit, the channel files' buffers are taken
// smaller instead of the export failing for them.
TEST(AddressLimit, MoreMemoryNeverLosesARecord) {
  if (VARNEX_UNDER_SANITIZER)
    GTEST_SKIP() << "the sanitizers need a large address space";
  TempDir dir;
  // 2,000,000 samples take about 68 MB of store.
  write_file(dir / "in.txt", generated_record(1, 1, 2'000'000, 2'000'000));
  for (long limit = 140'000; limit <= 190'000; limit += 10'000) {
    SCOPED_TRACE(std::to_string(limit) + " KiB");
    ProgramChild child(dir.path(), "", limit, {"-q", "in.txt"});
    const RunResult run = child.finish();
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ(1'999'999u, occurrences(read_file(dir / "in_x_1.1"), "\n"));
    fs::remove(dir / "in_x_1.1");
  }
}

// Two exports of one 2,000,000-sample record each (about 68 MB of store
// apiece) under limits that hold one export's samples with room to spare
// but not both (one export alone needs about 85,000 KiB): with -j 2 each
// record is reserved for its own count, not for what its file could hold,
// the threads' stacks are small, and the second export waits for the
// first's memory; neither is dropped. With the system's 8 MiB stacks the
// batch dropped both records under 100,000 KiB, reserving for the file's
// size it dropped both under 140,000.
TEST(AddressLimit, TwoExportsAtOnceFitWhereOneAloneFits) {
  if (VARNEX_UNDER_SANITIZER)
    GTEST_SKIP() << "the sanitizers need a large address space";
  TempDir dir;
  const std::string record = generated_record(1, 1, 2'000'000, 2'000'000);
  write_file(dir / "a.txt", record);
  write_file(dir / "b.txt", record);
  for (long limit = 100'000; limit <= 150'000; limit += 25'000) {
    SCOPED_TRACE(std::to_string(limit) + " KiB");
    ProgramChild child(dir.path(), "", limit,
                       {"-q", "-j", "2", "a.txt", "b.txt"});
    const RunResult run = child.finish();
    EXPECT_EQ(0, run.status) << run.err;
    for (const char* name : {"a_x_1.1", "b_x_1.1"}) {
      EXPECT_EQ(1'999'999u, occurrences(read_file(dir / name), "\n")) << name;
      fs::remove(dir / name);
    }
  }
}

// Two exports of one 4,100,000-sample record each (about 140 MB of store
// apiece) under a limit of 300,000 KiB: side by side they do not fit, one
// at a time they do. With -j 2 the second waits for the first's memory
// instead of dropping its record. Long (two 220 MB exports): with
// VARNEX_LONG_TESTS only.
TEST(AddressLimit, ABatchConvertsTogetherWhatFitsOneExportAtATime) {
  if (VARNEX_UNDER_SANITIZER)
    GTEST_SKIP() << "the sanitizers need a large address space";
  if (!VARNEX_LONG_TESTS) GTEST_SKIP() << "long: set VARNEX_LONG_TESTS";
  TempDir dir;
  const std::string record = generated_record(1, 1, 4'100'000, 4'100'000);
  write_file(dir / "a.txt", record);
  write_file(dir / "b.txt", record);
  ProgramChild child(dir.path(), "", 300'000,
                     {"-q", "-j", "2", "a.txt", "b.txt"});
  const RunResult run = child.finish();
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ("", run.err);
  for (const char* name : {"a_x_1.1", "b_x_1.1"})
    EXPECT_EQ(4'099'999u, occurrences(read_file(dir / name), "\n")) << name;
}

}  // namespace
}  // namespace varnex_test
