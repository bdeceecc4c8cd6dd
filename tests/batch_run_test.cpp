// The command line run as a user or a script runs it: exit statuses, what
// is printed on each stream, and the files, which are those the dialogue
// writes for the same answers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "command_line.hpp"
#include "program_child.hpp"
#include "tier_switch.hpp"

namespace varnex_test {
namespace {

std::vector<std::string> names_of(const Files& files) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) names.push_back(name);
  return names;
}

// One record of two samples that the input ends in the middle of.
const std::string kCutShort =
    "Event number: 9 of OnOff block: 2\r\nNumber of samples: "
    "5\r\nSeconds,X,Y,Z\r\n"
    "0.0,1,2,3\r\n";

// `text` with each run of digits as '#' and the plural 's' of the counted
// nouns taken off, so that lines of any counts compare equal.
std::string shape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      while (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9')
        ++i;
      out += '#';
    } else {
      out += text[i];
    }
  }
  for (const char* noun : {"record", "sample", "export"}) {
    const std::string plural = std::string(noun) + "s";
    for (std::size_t at; (at = out.find(plural)) != std::string::npos;)
      out.erase(at + plural.size() - 1, 1);
  }
  return out;
}

const std::string kCountsShape =
    "# record written, # incomplete record dropped, # sample, #.# s";

// The name in a result line, "<name>: <n> records written, <n> incomplete
// records dropped, <n> samples, <t> s"; "" when `line` is not one.
std::string result_line_name(const std::string& line) {
  const std::size_t colon = line.rfind(": ");
  if (colon == std::string::npos ||
      shape(line.substr(colon + 2)) != kCountsShape)
    return {};
  return line.substr(0, colon);
}

bool is_closing_line(const std::string& line) {
  return shape(line) == "# export, # complete: " + kCountsShape;
}

// The lines of `text`, each without its line feed; the last must end in one.
std::vector<std::string> lines_of(const std::string& text, bool& ended) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos;
       start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  ended = start == text.size();
  return lines;
}

// The dialogue's answers for the same choices as the options.
struct Choice {
  std::vector<std::string> options;
  std::string answers;  // type, conversion, mean removal
};

// Run once per tier (VARNEX_ISA).
class CommandLineRun : public TierTest {};

TEST_F(CommandLineRun, FilesAreByteForByteThoseOfTheDialogue) {
  const Choice choices[] = {
      {{}, "1 2 2"},
      {{"-c"}, "1 1 2"},
      {{"-m"}, "1 2 1"},
      {{"-t", "strain", "-cm"}, "2 1 1"},
      {{"--type=strain"}, "2 2 2"},
  };
  const std::string input = sample_export() + kCutShort;
  for (const Choice& choice : choices) {
    SCOPED_TRACE(choice.answers);
    TempDir dialogue, line;
    write_file(dialogue / "in.txt", input);
    write_file(line / "in.txt", input);
    const RunResult by_dialogue =
        run_program(dialogue.path(), "in.txt run " + choice.answers + "\n");
    std::vector<std::string> args = choice.options;
    args.insert(args.end(), {"-p", "run", "in.txt"});
    const RunResult by_line = run_program(line.path(), "", args);
    EXPECT_EQ(1, by_dialogue.status);
    EXPECT_EQ(3, by_line.status) << by_line.err;  // the record cut short
    const Files expected = files_in(dialogue.path());
    const Files actual = files_in(line.path());
    ASSERT_EQ(names_of(expected), names_of(actual));
    for (const auto& [name, bytes] : expected)
      EXPECT_TRUE(same_bytes(bytes, actual.at(name))) << name;
    EXPECT_EQ(
        "in.txt: 3 records written, 1 incomplete record dropped, 897 samples,",
        by_line.out.substr(0, by_line.out.rfind(',') + 1));
    EXPECT_EQ(
        "Varnex_data: in.txt: the input ended inside the record of event 9, "
        "block 2; it was not written\n",
        by_line.err);
  }
}

// Each case runs in a fresh folder holding a.txt and "b c.txt" (the sample
// export), cut.txt (a record cut short), empty.txt (no record) and a
// folder `sub`.
struct Case {
  const char* what;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> result_lines;  // names, in any order
  bool closing_line;
  std::string err;                // "" none; otherwise a substring
  std::vector<std::string> made;  // files that must exist afterwards
  bool makes_nothing = false;     // no file beside the inputs
};

TEST_F(CommandLineRun, TableOfCommandLines) {
  const Case cases[] = {
      {"one export, outputs beside it",
       {"a.txt"},
       0,
       {"a.txt"},
       false,
       "",
       {"a_log.txt", "a_rms.txt", "a_peak.txt", "a_x_1.1", "a_z_1.3"}},
      {"blank in the name",
       {"b c.txt"},
       0,
       {"b c.txt"},
       false,
       "",
       {"b c_x_1.2"}},
      {"output folder created",
       {"-o", "out", "a.txt", "b c.txt"},
       0,
       {"a.txt", "b c.txt"},
       true,
       "",
       {"out/a_log.txt", "out/b c_z_1.3"}},
      {"prefix inside the output folder",
       {"--output-dir=out", "--prefix", "r", "a.txt"},
       0,
       {"a.txt"},
       false,
       "",
       {"out/r_x_1.1"}},
      {"quiet",
       {"-q", "a.txt", "b c.txt"},
       0,
       {},
       false,
       "",
       {"a_x_1.1", "b c_x_1.1"}},
      {"-- ends the options",
       {"--", "a.txt"},
       0,
       {"a.txt"},
       false,
       "",
       {"a_x_1.1"}},
      {"export that cannot be opened among others",
       {"a.txt", "missing.txt", "b c.txt"},
       3,
       {"a.txt", "b c.txt"},
       true,
       "Varnex_data: missing.txt: No such file or directory\n",
       {"a_x_1.1", "b c_x_1.1"}},
      {"a folder holding no export among others",
       {"sub", "a.txt"},
       3,
       {"a.txt"},
       false,
       "Varnex_data: sub: holds no export\n",
       {"a_x_1.1"}},
      {"record cut short",
       {"cut.txt"},
       3,
       {"cut.txt"},
       false,
       "Varnex_data: cut.txt: the input ended inside the record of event 9, "
       "block 2; it was not written\n",
       {"cut_log.txt"}},
      {"no record found",
       {"empty.txt"},
       3,
       {"empty.txt"},
       false,
       "Varnex_data: empty.txt: no record was found\n",
       {"empty_log.txt"}},
      {"not one export could start",
       {"missing.txt", "other.txt"},
       2,
       {},
       true,
       "missing.txt",
       {},
       true},
      {"unknown option",
       {"-x", "a.txt"},
       2,
       {},
       false,
       "unknown option -x",
       {},
       true},
      {"invalid type",
       {"--type", "g", "a.txt"},
       2,
       {},
       false,
       "accel or strain, not \"g\"",
       {},
       true},
      {"no jobs", {"-j", "0", "a.txt"}, 2, {}, false, "-j", {}, true},
      {"missing value",
       {"a.txt", "-o"},
       2,
       {},
       false,
       "option -o needs a value",
       {},
       true},
      {"prefix with two exports",
       {"--prefix", "r", "a.txt", "b c.txt"},
       2,
       {},
       false,
       "--prefix",
       {},
       true},
      {"two exports writing the same names",
       {"a.txt", "sub/../a.txt"},
       2,
       {},
       false,
       "a.txt",
       {},
       true},
      {"output folder without its parent",
       {"-o", "no/such", "a.txt"},
       2,
       {},
       false,
       "no/such",
       {},
       true},
      {"output folder made for nothing is not left behind",
       {"-o", "out", "missing.txt"},
       2,
       {},
       false,
       "missing.txt",
       {},
       true},
      {"output folder that is a file",
       {"-o", "empty.txt", "a.txt"},
       2,
       {},
       false,
       "Varnex_data: empty.txt: is not a folder\n",
       {},
       true},
      {"a device as export, with no place for its outputs",
       {"/dev/null"},
       2,
       {},
       false,
       "Varnex_data: /dev/null: not an ordinary file: name its outputs with "
       "-p PREFIX or -o DIR\n",
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "a.txt", sample_export());
    write_file(dir / "b c.txt", sample_export());
    write_file(dir / "cut.txt", kCutShort);
    write_file(dir / "empty.txt", "no export here\r\n");
    fs::create_directory(dir / "sub");
    const RunResult run = run_program(dir.path(), "", c.args);
    EXPECT_EQ(c.status, run.status) << run.err;

    // Standard output: one result line per export, then the closing line.
    bool ended = false;
    std::vector<std::string> lines = lines_of(run.out, ended);
    EXPECT_TRUE(ended) << escaped(run.out);
    if (c.closing_line) {
      ASSERT_FALSE(lines.empty());
      EXPECT_TRUE(is_closing_line(lines.back())) << escaped(run.out);
      lines.pop_back();
    }
    std::vector<std::string> names;
    for (const std::string& line : lines) {
      names.push_back(result_line_name(line));
      EXPECT_NE("", names.back()) << escaped(line);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected_names = c.result_lines;
    std::sort(expected_names.begin(), expected_names.end());
    EXPECT_EQ(expected_names, names) << escaped(run.out);

    if (c.err.empty()) {
      EXPECT_EQ("", run.err);
    } else {
      EXPECT_NE(std::string::npos, run.err.find(c.err)) << escaped(run.err);
    }
    for (const std::string& name : c.made)
      EXPECT_TRUE(fs::exists(dir / name)) << name;
    if (c.makes_nothing) {
      EXPECT_EQ((std::vector<std::string>{"a.txt", "b c.txt", "cut.txt",
                                          "empty.txt"}),
                names_of(files_in(dir.path())));
      EXPECT_FALSE(fs::exists(dir / "out"));
    }
  }
}

TEST_F(CommandLineRun, HelpAndVersionOnStandardOutput) {
  TempDir dir;
  const RunResult help = run_program(dir.path(), "", {"--help"});
  EXPECT_EQ(0, help.status);
  EXPECT_EQ(std::string(varnex::usage_text()), help.out);
  EXPECT_EQ(0u, help.out.find("Usage: Varnex_data [OPTIONS] EXPORT...\n"));
  EXPECT_NE(std::string::npos, help.out.find("  -o, --output-dir DIR"));
  EXPECT_EQ("", help.err);
  const RunResult version = run_program(dir.path(), "", {"--version"});
  EXPECT_EQ(0, version.status);
  EXPECT_EQ("Varnex_data 2.6.0\n", version.out);
}

// Lines that cannot be written are not a success: the batch's result lines
// into a full disk give one line naming standard output and status 3 (the
// exports themselves are converted whole); the help and the version,
// status 2.
TEST_F(CommandLineRun, UnwritableStandardOutputIsReported) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  TempDir dir;
  write_file(dir / "a.txt", kOneRecord);
  write_file(dir / "b.txt", kOneRecord);
  const std::string kLine =
      "Varnex_data: standard output: No space left on device\n";
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"a.txt"}, 3},
      {{"-j", "1", "a.txt", "b.txt"}, 3},
      {{"--help"}, 2},
      {{"--version"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    ChildSetup setup;
    setup.stdout_path = "/dev/full";
    setup.args = c.args;
    const RunResult run = ProgramChild(dir.path(), setup).finish();
    EXPECT_EQ(c.status, run.status);
    EXPECT_EQ(kLine, run.err);
  }
  EXPECT_EQ(read_file(dir / "a_x_4.7"), read_file(dir / "b_x_4.7"));
  EXPECT_NE("", read_file(dir / "a_x_4.7"));
  // Quiet, nothing is written there: a complete run.
  ChildSetup quiet;
  quiet.stdout_path = "/dev/full";
  quiet.args = {"-q", "a.txt"};
  const RunResult run = ProgramChild(dir.path(), quiet).finish();
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("", run.err);
}

// An output of one export that is, through a link, another export of the
// batch is never written: a summary file refuses the whole batch before
// anything is converted (status 2); a channel file is left out with one
// line naming both (status 3). Symbolic and hard links alike, on one worker
// and on two (where the other export is being read meanwhile).
TEST_F(CommandLineRun, AnOutputThatIsAnotherExportOfTheBatchIsNeverWritten) {
  const struct {
    const char* what;
    const char* output;  // in out/, a link to run2.txt
    bool hard;
    const char* jobs;
    int status;
    const char* err;
  } cases[] = {
      {"channel file, symbolic link", "run1_x_1.2", false, "1", 3,
       "Varnex_data: out/run1_x_1.2: is the input file run2.txt, left as it "
       "is\n"},
      {"channel file, hard link", "run1_x_1.1", true, "2", 3,
       "Varnex_data: out/run1_x_1.1: is the input file run2.txt, left as it "
       "is\n"},
      {"summary file, hard link", "run1_log.txt", true, "2", 2,
       "Varnex_data: output \"out/run1_log.txt\" of \"run1.txt\" is the "
       "export \"run2.txt\" of the same batch\n"},
      {"summary file, symbolic link", "run1_rms.txt", false, "1", 2,
       "Varnex_data: output \"out/run1_rms.txt\" of \"run1.txt\" is the "
       "export \"run2.txt\" of the same batch\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string text = sample_export();
    write_file(dir / "run1.txt", text);
    write_file(dir / "run2.txt", text);
    fs::create_directory(dir / "out");
    if (c.hard) {
      fs::create_hard_link(dir / "run2.txt", dir / "out" / c.output);
    } else {
      fs::create_symlink("../run2.txt", dir / "out" / c.output);
    }
    const RunResult run = run_program(
        dir.path(), "", {"-j", c.jobs, "-o", "out", "run1.txt", "run2.txt"});
    EXPECT_EQ(c.status, run.status);
    EXPECT_EQ(0u, run.err.find(c.err)) << run.err;
    EXPECT_EQ(text, read_file(dir / "run2.txt"));
    if (c.status == 2) {
      EXPECT_FALSE(fs::exists(dir / "out" / "run1_x_1.1"));
      EXPECT_FALSE(fs::exists(dir / "out" / "run2_x_1.1"));
    } else {
      EXPECT_NE("", read_file(dir / "out" / "run2_x_1.2"));
    }
  }
}

// `*.txt` run a second time catches the first run's summary files: refused
// before anything is converted, so nothing changes.
TEST_F(CommandLineRun, PreviousRunsOutputsCaughtByAPatternAreRefused) {
  TempDir dir;
  write_file(dir / "a.txt", sample_export());
  ASSERT_EQ(0, run_program(dir.path(), "", {"a.txt"}).status);
  write_file(dir / "a_x_1.1", "kept");
  const Files before = files_in(dir.path());
  const RunResult again =
      run_program(dir.path(), "", {"a.txt", "a_log.txt", "a_peak.txt"});
  EXPECT_EQ(2, again.status);
  EXPECT_EQ("", again.out);
  EXPECT_NE(std::string::npos,
            again.err.find("\"a_log.txt\" is an output of \"a.txt\""))
      << again.err;
  EXPECT_EQ(before, files_in(dir.path()));
}

TEST_F(CommandLineRun, ParallelExportsWriteWhatOneAtATimeWrites) {
  TempDir one, two;
  std::vector<std::string> exports;
  for (int i = 0; i < 5; ++i) {
    std::string name = "e";
    name += std::to_string(i);
    name += ".txt";
    // Different exports, so that a mix-up between them would show.
    const std::string input =
        i % 2 ? sample_export() + kCutShort : sample_export();
    write_file(one / name, input);
    write_file(two / name, input);
    exports.push_back(name);
  }
  std::vector<std::string> args1{"-j", "1", "-m"}, args2{"-mj2"};
  args1.insert(args1.end(), exports.begin(), exports.end());
  args2.insert(args2.end(), exports.begin(), exports.end());
  const RunResult serial = run_program(one.path(), "", args1);
  const RunResult parallel = run_program(two.path(), "", args2);
  EXPECT_EQ(3, serial.status);
  EXPECT_EQ(3, parallel.status);
  const Files a = files_in(one.path()), b = files_in(two.path());
  EXPECT_EQ(names_of(a), names_of(b));
  for (const auto& [name, bytes] : a) {
    if (b.count(name) != 0) {
      EXPECT_TRUE(same_bytes(bytes, b.at(name))) << name;
    }
  }
  // 5 inputs, 3 summary files each, 3 records of 3 channel files each.
  EXPECT_EQ(5u + 5 * 3 + 5 * 9, a.size());
}

// An interruption stops every running export: each removes its record in
// hand, keeps its finished records' summary lines and says so in one line,
// and the process ends by the signal. The inputs are named pipes that stay
// open, so that both workers are known to wait for input in the middle of
// a record when the signal comes, whichever thread takes it.
TEST_F(CommandLineRun, InterruptionStopsEveryExportAndEndsByTheSignal) {
  ::signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  const std::string names[] = {"p1", "p2"};
  for (const std::string& name : names)
    ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);
  // Pipes have no folder of their own for their outputs: -o gives one.
  // Two more exports wait for a worker: they are never started.
  write_file(dir / "later 1.txt", sample_export());
  write_file(dir / "later 2.txt", sample_export());
  ProgramChild child(
      dir.path(), "", 0,
      {"-j", "2", "-o", ".", "p1", "p2", "later 1.txt", "later 2.txt"});
  ASSERT_TRUE(child.started());
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const std::string first = sample_export();
  const std::string head = first.substr(0, first.find("Event number: 2"));
  // Rows enough that the reader takes the header and waits for more rows
  // (it reads until a whole line piece of 99 bytes is in hand).
  std::string second =
      "Event number: 5 of OnOff block: 3\r\nNumber of samples: 100\r\n"
      "Seconds,X,Y,Z\r\n";
  for (int row = 0; row < 20; ++row) second += "1.000000e-03,1,2,3\r\n";
  int fifos[2] = {-1, -1};
  for (int k = 0; k < 2; ++k) {
    while ((fifos[k] =
                ::open((dir / names[k]).c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << names[k] << " never opened";
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(::fcntl(fifos[k], F_SETFL, 0), 0);
    const std::string bytes = head + second;
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
              ::write(fifos[k], bytes.data(), bytes.size()));
  }
  while (!(fs::exists(dir / "p1_z_1.1") && fs::exists(dir / "p2_z_1.1") &&
           child.state() == 'S')) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline)
        << "the exports did not reach record 2";
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  const RunResult run = child.finish(std::chrono::seconds(30));
  for (int fifo : fifos) ::close(fifo);

  EXPECT_TRUE(child.ended_by_signal(SIGTERM))
      << "status " << run.status << " " << run.err;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_NE(
        std::string::npos,
        run.err.find(
            "Varnex_data: " + name +
            ": interrupted; the record of event 5, block 3 was not written\n"))
        << run.err;
    EXPECT_TRUE(fs::exists(dir / (name + "_x_1.1")));
    EXPECT_FALSE(fs::exists(dir / (name + "_x_3.5")));
    EXPECT_EQ(0u, read_file(dir / (name + "_rms.txt")).find("1 \t 1 \t"));
  }
  EXPECT_NE(std::string::npos,
            run.err.find("Varnex_data: interrupted: 2 exports were not "
                         "started: later 1.txt and later 2.txt\n"))
      << run.err;
  EXPECT_FALSE(fs::exists(dir / "later 1_log.txt"));
  EXPECT_EQ(3u, static_cast<std::size_t>(
                    std::count(run.err.begin(), run.err.end(), '\n')))
      << run.err;
  EXPECT_EQ("", run.out);
}

}  // namespace
}  // namespace varnex_test
