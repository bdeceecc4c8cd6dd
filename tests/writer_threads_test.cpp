// The record writer on worker threads against the one-thread path: the same
// bytes in every file and on the console, the same statistics to the bit,
// the same handling of channel files that cannot be opened or written, for
// records shorter than a chunk, a few chunks and many, with lines too long
// for a chunk's scratch memory among them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "channel_pipeline.hpp"
#include "console.hpp"
#include "program_child.hpp"
#include "program_runner.hpp"
#include "record_writer.hpp"
#include "run_state.hpp"
#include "test_support.hpp"
#include "worker_thread.hpp"

namespace varnex_test {
namespace {

using varnex::RunState;

struct Sample {
  double t, x, y, z;
};

// A record of n samples: times that mostly rise but now and then repeat or
// fall (those samples are left out of the files), values of mixed sign and
// size, and every 37th sample a value near 1e300, whose line is longer than
// a chunk's scratch memory holds per sample.
std::vector<Sample> samples_of(std::int32_t n) {
  std::vector<Sample> s(static_cast<std::size_t>(n));
  std::uint64_t r = 0x9e3779b97f4a7c15u + static_cast<std::uint64_t>(n);
  const auto next = [&r] {
    r ^= r << 13;
    r ^= r >> 7;
    r ^= r << 17;
    return static_cast<double>(r % 2000001) / 1000.0 - 1000.0;
  };
  double t = 0.0;
  for (std::int32_t i = 0; i < n; ++i) {
    if (i % 11 != 5) t += 0.0005 * (1 + i % 3);
    if (i % 29 == 13) t -= 0.001;
    s[static_cast<std::size_t>(i)] = {t, next(), next() * 1e-4, next() * 31.7};
    if (i % 37 == 20) s[static_cast<std::size_t>(i)].y = next() * 1e297;
  }
  return s;
}

std::size_t longest_line(const std::string& text) {
  std::size_t longest = 0, start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    if (end - start > longest) longest = end - start;
  }
  return longest;
}

struct Outcome {
  bool finished = false;
  bool incomplete = false;
  std::string files[3];  // x, y, z; "(none)" when the file does not exist
  std::string rms, peak, console, err;
  double peaks[3] = {0, 0, 0};
  double scratch[3] = {0, 0, 0};
};

enum class Trouble { kNone, kYCannotBeOpened, kZCannotBeWritten };

// Writes one record of `samples` into a fresh folder with `workers` worker
// threads (0: the one-thread path) and chunks of `chunk` samples, in the
// foreground or in the background, whose records are settled before the
// files are read.
Outcome write_with(const std::vector<Sample>& samples, int workers,
                   std::int32_t chunk, Trouble trouble,
                   bool background = false) {
  TempDir dir;
  auto state = std::make_unique<RunState>();
  RunState& s = *state;
  s.output_prefix = (dir / "run").string();
  s.header.event_number = 4;
  s.header.block_number = 2;
  s.options.mean_removal = 1;
  s.parallel_work.workers_wanted = workers;
  s.parallel_work.chunk_samples = chunk;
  s.parallel_work.background_max_samples = background ? INT32_MAX : -1;
  s.scratch = {0.25, -0.5, 0.75};
  const std::int32_t n = static_cast<std::int32_t>(samples.size());
  for (std::int32_t i = 0; i < n; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    EXPECT_TRUE(s.store.ensure_slot(k));
    s.store.t[k] = samples[k].t;
    s.store.x[k] = samples[k].x;
    s.store.y[k] = samples[k].y;
    s.store.z[k] = samples[k].z;
  }
  s.last_count = n;
  EXPECT_EQ(0,
            s.summary.rms_file.open(s.outputs, (dir / "run_rms.txt").string()));
  EXPECT_EQ(
      0, s.summary.peak_file.open(s.outputs, (dir / "run_peak.txt").string()));
  EXPECT_EQ(0, s.console.out.open(s.outputs, (dir / "console.txt").string()));
  s.console.interactive = false;
  if (trouble == Trouble::kYCannotBeOpened) {
    fs::create_directory(dir / "run_y_2.4");
  }
  if (trouble == Trouble::kZCannotBeWritten) {
    fs::create_symlink("/dev/full", dir / "run_z_2.4");
  }

  Outcome o;
  testing::internal::CaptureStderr();
  o.finished = varnex::write_record(s);
  EXPECT_EQ(
      workers != 0 && varnex::usable_processors() > 1 && (n > 1 || background),
      s.channel_pipeline.started());
  varnex::settle_channel_files(s);
  o.err = testing::internal::GetCapturedStderr();
  o.incomplete = s.output_incomplete;
  s.summary.rms_file.close();
  s.summary.peak_file.close();
  s.console.out.close();
  const char* names[3] = {"run_x_2.4", "run_y_2.4", "run_z_2.4"};
  for (int k = 0; k < 3; ++k) {
    const fs::path p = dir / names[k];
    o.files[k] = fs::is_regular_file(p) ? read_file(p) : "(none)";
  }
  o.rms = read_file(dir / "run_rms.txt");
  o.peak = read_file(dir / "run_peak.txt");
  o.console = read_file(dir / "console.txt");
  // The folder's name differs from run to run: compare the rest.
  const std::string folder = dir.path().string();
  for (std::string* text : {&o.console, &o.err}) {
    for (std::size_t at; (at = text->find(folder)) != std::string::npos;) {
      text->replace(at, folder.size(), "<dir>");
    }
  }
  o.peaks[0] = s.x_stats.peak;
  o.peaks[1] = s.y_stats.peak;
  o.peaks[2] = s.z_stats.peak;
  o.scratch[0] = s.scratch.cur_x;
  o.scratch[1] = s.scratch.cur_y;
  o.scratch[2] = s.scratch.cur_z;
  return o;
}

void expect_same(const Outcome& one, const Outcome& threaded,
                 const std::string& what) {
  EXPECT_EQ(one.finished, threaded.finished) << what;
  EXPECT_EQ(one.incomplete, threaded.incomplete) << what;
  for (int k = 0; k < 3; ++k) {
    EXPECT_TRUE(same_bytes(one.files[k], threaded.files[k]))
        << what << ", channel " << k;
    EXPECT_EQ(hexfloat(one.peaks[k]), hexfloat(threaded.peaks[k])) << what;
    EXPECT_EQ(hexfloat(one.scratch[k]), hexfloat(threaded.scratch[k])) << what;
  }
  EXPECT_EQ(one.rms, threaded.rms) << what;
  EXPECT_EQ(one.peak, threaded.peak) << what;
  EXPECT_EQ(one.console, threaded.console) << what;
  EXPECT_EQ(one.err, threaded.err) << what;
}

TEST(WriterThreads, GiveTheOneThreadPathsBytesAndStatistics) {
  constexpr std::int32_t kChunk = 64;
  for (const std::int32_t n : {0, 1, 2, kChunk - 1, kChunk, kChunk + 1,
                               kChunk + 2, 3 * kChunk + 17, 200 * kChunk + 5}) {
    const std::vector<Sample> samples = samples_of(n);
    const Outcome one = write_with(samples, 0, kChunk, Trouble::kNone);
    ASSERT_TRUE(one.finished);
    if (n >= 2) {
      EXPECT_NE(0u, one.files[0].size());
    }
    if (n > 21) {
      EXPECT_GT(longest_line(one.files[1]), 290u) << n;
    }
    for (const int workers : {1, 3}) {
      expect_same(one, write_with(samples, workers, kChunk, Trouble::kNone),
                  std::to_string(n) + " samples, " + std::to_string(workers) +
                      " workers");
    }
  }
}

TEST(WriterThreads, ChunksOfOneSampleAndChunksLargerThanTheRecord) {
  const std::vector<Sample> samples = samples_of(700);
  const Outcome one = write_with(samples, 0, 1, Trouble::kNone);
  for (const std::int32_t chunk : {1, 2, 699, 700, 5000}) {
    expect_same(one, write_with(samples, 2, chunk, Trouble::kNone),
                "chunks of " + std::to_string(chunk));
  }
}

TEST(WriterThreads, ChannelFilesThatCannotBeOpenedOrWrittenAsOnOneThread) {
  const std::vector<Sample> samples = samples_of(5000);
  for (const Trouble trouble :
       {Trouble::kYCannotBeOpened, Trouble::kZCannotBeWritten}) {
    const Outcome one = write_with(samples, 0, 64, trouble);
    EXPECT_TRUE(one.finished);
    EXPECT_TRUE(one.incomplete);
    EXPECT_NE("", one.err);
    EXPECT_NE("(none)", one.files[0]);
    expect_same(one, write_with(samples, 1, 64, trouble), "trouble");
    if (varnex::usable_processors() > 1) {
      expect_same(one, write_with(samples, 1, 64, trouble, true),
                  "trouble, background");
    }
  }
}

// A record written in the background, its files opened and closed by the
// pipeline: records of no line, of one chunk and of many.
TEST(WriterThreads, BackgroundRecordsGiveTheOneThreadPathsBytesAndStatistics) {
  if (varnex::usable_processors() < 2) {
    GTEST_SKIP() << "the background needs a second processor";
  }
  for (const std::int32_t n : {0, 1, 2, 3 * 64 + 17, 40'000}) {
    const std::vector<Sample> samples = samples_of(n);
    const Outcome one = write_with(samples, 0, 64, Trouble::kNone);
    expect_same(one, write_with(samples, 1, 64, Trouble::kNone, true),
                std::to_string(n) + " samples, background");
  }
}

// The whole program on one processor (no channel pipeline) and on all of
// them: the same files, and the same transcript and error lines in the same
// order when both streams go into one file. The export has enough records
// for the transcript to be handed over several times, channel files that
// cannot be opened or written in most records, and records that reuse an
// earlier record's file names.
struct ProgramRun {
  int status = -1;
  std::string streams;  // standard output and standard error, as they came
  Files files;          // every file of the run, by name
};

// The export of 1500 short records, and their troubled channel files.
std::string export_of_short_records() {
  std::string text;
  for (int r = 1; r <= 1500; ++r) {
    text += generated_record(r % 97 == 0 ? 5 : r, 1, 3 + r % 4, 3 + r % 4);
  }
  return text;
}

void trouble_short_records(const fs::path& dir) {
  // Most records have a y file that cannot be opened, so that records with
  // failures precede every hand-over of the transcript.
  for (int r = 1; r <= 1500; ++r) {
    if (r % 10 != 0)
      fs::create_directory(dir / ("run_y_1." + std::to_string(r)));
  }
  fs::create_symlink("/dev/full", dir / "run_z_1.301");
  fs::create_symlink("/dev/full", dir / "run_x_1.5");
}

ProgramRun run_pinned(bool one_processor, const std::string& text,
                      bool troubled) {
  TempDir dir;
  write_file(dir / "in.txt", text);
  if (troubled) trouble_short_records(dir.path());
  write_file(dir / ".stdin", "in.txt run 1 2 1\n");
  const fs::path streams = dir / ".streams";

  ProgramRun run;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (one_processor) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(sched_getcpu() < 0 ? 0 : sched_getcpu(), &one);
      if (sched_setaffinity(0, sizeof one, &one) != 0) ::_exit(120);
    }
    const int in = ::open((dir / ".stdin").c_str(), O_RDONLY);
    const int out =
        ::open(streams.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    if (in < 0 || out < 0 || ::chdir(dir.path().c_str()) != 0) ::_exit(121);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execl(VARNEX_EXE, VARNEX_EXE, static_cast<char*>(nullptr));
    ::_exit(122);
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  run.streams = read_file(streams);
  run.files = files_in(dir.path(), {".streams", "in.txt"});
  return run;
}

// The same status, streams and files, byte for byte.
void expect_same_runs(const ProgramRun& one, const ProgramRun& all) {
  EXPECT_EQ(one.status, all.status);
  EXPECT_TRUE(same_bytes(one.streams, all.streams));
  ASSERT_EQ(one.files.size(), all.files.size());
  for (auto a = one.files.begin(), b = all.files.begin(); a != one.files.end();
       ++a, ++b) {
    EXPECT_EQ(a->first, b->first);
    EXPECT_TRUE(same_bytes(a->second, b->second)) << a->first;
  }
}

TEST(WriterThreads, TheProgramOnOneProcessorAndOnAllWritesTheSame) {
  if (varnex::usable_processors() < 2) {
    GTEST_SKIP() << "needs a second processor to compare with";
  }
  const std::string text = export_of_short_records();
  const ProgramRun one = run_pinned(true, text, true);
  const ProgramRun all = run_pinned(false, text, true);
  EXPECT_EQ(3, one.status);
  EXPECT_GT(one.streams.size(), 3 * varnex::kConsoleBufferSize);
  EXPECT_NE(std::string::npos, one.streams.find("run_y_1.301: Is a directory"));
  EXPECT_NE(std::string::npos,
            one.streams.find("run_z_1.301: No space left on device"));
  EXPECT_GT(one.files.size(), 1500u);
  expect_same_runs(one, all);
}

// Six thousand records of three samples, nearly all written in the
// background, each record's summary lines going out when it is
// reported: the transcript's buffer fills many times meanwhile, and each
// handover reports the jobs done. The lines must come in record order and
// each with its own record, as one thread writes them.
TEST(WriterThreads, ManyTinyRecordsKeepTheirSummaryLinesInOrder) {
  if (varnex::usable_processors() < 2) {
    GTEST_SKIP() << "needs a second processor to compare with";
  }
  std::string text;
  char line[160];
  for (int r = 1; r <= 6'000; ++r) {
    std::snprintf(line, sizeof line,
                  "Event number: %d of OnOff block: 1\r\nNumber of samples: "
                  "3\r\nSeconds,X,Y,Z\r\n",
                  r);
    text += line;
    for (int i = 0; i < 3; ++i) {
      std::snprintf(line, sizeof line, "%.6e,%.6e,%.6e,%.6e\r\n", i * 1e-3,
                    ((r * 7 + i) % 1001) * 1e-3, ((r * 13 + i) % 997) * -1e-3,
                    ((r * 3 + i) % 89) * 1e-2);
      text += line;
    }
  }
  // On the command line, where the transcript is dropped: its buffer still
  // fills, and each time the finished jobs are reported.
  Files runs[2];
  for (int threads = 0; threads < 2; ++threads) {
    TempDir dir;
    write_file(dir / "in.txt", text);
    ChildSetup setup;
    setup.args = {"-q", "-m", "-p", "run", "in.txt"};
    if (threads == 1) setup.environment = {"VARNEX_THREADS=1"};
    const RunResult run = ProgramChild(dir.path(), setup).finish();
    EXPECT_EQ(0, run.status) << run.err;
    runs[threads] = files_in(dir.path());
  }
  ASSERT_EQ(runs[0].size(), runs[1].size());
  for (const auto& [name, bytes] : runs[1])
    EXPECT_TRUE(same_bytes(bytes, runs[0].at(name))) << name;
}

// Records written in the background one after the other, each of one to
// many chunks read from the store, longer and shorter than the one before,
// with values that differ from record to record, and now and then a row
// whose numbers do not read: it keeps the time its slot held in an earlier
// record. A slot stored over before the chunks that read it were written
// would show in the files.
std::string export_of_changing_records() {
  const long lengths[] = {70'000,  9'000, 262'144, 30'000, 4'096,
                          120'000, 1,     50'000,  8'193,  200'000};
  std::string text;
  char line[128];
  int r = 0;
  for (const long n : lengths) {
    ++r;
    std::snprintf(line, sizeof line,
                  "Event number: %d of OnOff block: 1\r\n"
                  "Number of samples: %ld\r\nSeconds,X,Y,Z\r\n",
                  r, n);
    text += line;
    for (long i = 0; i < n; ++i) {
      if ((i + r) % 3001 == 17) {
        text += "no e-number,1,2,3\r\n";
        continue;
      }
      std::snprintf(line, sizeof line, "%.6e,%.6e,%.6e,%.6e\r\n",
                    static_cast<double>(i) * (1e-3 + r * 1e-7),
                    static_cast<double>((i * 7 + r * 3) % 1001 - 500) * 0.01,
                    static_cast<double>((i * 13 + r * 5) % 997) * -0.125,
                    static_cast<double>((i * 3 + r) % 89 - 44) * 1e-5);
      text += line;
    }
  }
  return text;
}

TEST(WriterThreads, RecordsHandedOverBackToBackWriteWhatOneThreadWrites) {
  if (varnex::usable_processors() < 2) {
    GTEST_SKIP() << "needs a second processor to compare with";
  }
  const std::string text = export_of_changing_records();
  const ProgramRun one = run_pinned(true, text, false);
  const ProgramRun all = run_pinned(false, text, false);
  EXPECT_EQ(1, one.status);
  EXPECT_EQ(33u, one.files.size());  // 3 channels of 10 records, 3 summaries
  expect_same_runs(one, all);
}

}  // namespace
}  // namespace varnex_test
