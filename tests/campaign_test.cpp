// A test campaign on the command line: folders of exports with equal names,
// the summary table read back by Python, re-runs that leave one set of
// results, and an export read from a pipe.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "program_child.hpp"

namespace varnex_test {
namespace {

// day2's run1.txt: two records of block 2, unlike day1's.
const std::string kDay2Export =
    generated_record(1, 2, 4, 4) + generated_record(2, 2, 3, 3);

// A campaign as a user keeps it: two dated folders with an export of the
// same name each, a note that is not an export, an earlier run's files
// beside day1's export and under out/, files that only look like outputs,
// and a link to a folder.
void make_campaign(const fs::path& d) {
  fs::create_directories(d / "camp" / "day1");
  fs::create_directories(d / "camp" / "day2");
  fs::create_directories(d / "out" / "camp" / "day1");
  write_file(d / "camp/day1/run1.txt", sample_export());
  write_file(d / "camp/day1/notes.txt", "Seconds of video: 30\n");
  write_file(d / "camp/day1/run1_x_1.9", "0.001 \t 1 \n");
  write_file(d / "camp/day1/run1_log.txt",
             "Event number: 9 of OnOff block: 1 \n");
  write_file(d / "camp/day2/run1.txt", kDay2Export);
  write_file(d / "camp/day2/run1_x_01.2", "not a name the program writes");
  write_file(d / "camp/day2/other_x_1.1", "another prefix's file");
  fs::create_directory_symlink("day1", d / "camp" / "link");
  write_file(d / "out/camp/day1/run1_z_1.8", "0.001 \t 1 \n");
  write_file(d / "out/camp/day1/run1_1.8.svg", "<svg/>");
}

struct CampaignCase {
  const char* what;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> out;     // substrings of standard output
  std::string err;                  // "": none; otherwise a substring
  std::vector<std::string> exist;   // files that must be there afterwards
  std::vector<std::string> absent;  // and files that must not
};

TEST(CampaignRun, TableOfCommandLinesOverACampaignTree) {
  const CampaignCase cases[] = {
      {"two dated folders into one output folder",
       {"-o", "all", "camp/day1", "camp/day2"},
       0,
       {"camp/day1/run1.txt: 3 records written, 0 incomplete records "
        "dropped, 897 samples, ",
        "camp/day2/run1.txt: 2 records written, 0 incomplete records "
        "dropped, 5 samples, ",
        "2 exports, 2 complete: 5 records written, 0 incomplete records "
        "dropped, 902 samples, 5 other files skipped, "},
       "",
       {"all/day1/run1_x_1.1", "all/day1/run1_z_1.3", "all/day1/run1_rms.txt",
        "all/day2/run1_x_2.1", "all/day2/run1_z_2.2", "all/day2/run1_log.txt"},
       {"all/day2/run1_x_1.1", "all/day1/notes_log.txt", "camp/day1/run1_x_1.1",
        "all/day1/run1_x_1.9"}},
      {"the whole campaign with its table, the tree mirrored",
       {"-r", "-o", "out", "--summary", "out/summary.csv", "camp"},
       0,
       {"camp/day1/run1.txt: 3 records written, 0 incomplete records "
        "dropped, 897 samples, 2 earlier files removed, ",
        "camp/day2/run1.txt: 2 records written, 0 incomplete records "
        "dropped, 5 samples, "},
       "",
       {"out/camp/day1/run1_x_1.3", "out/camp/day2/run1_y_2.2",
        "out/summary.csv", "camp/day1/run1_x_1.9", "camp/day2/other_x_1.1"},
       {"out/camp/day1/run1_z_1.8", "out/camp/day1/run1_1.8.svg",
        "out/camp/link", "out/camp/day1/notes_log.txt"}},
      {"outputs beside each export",
       {"-r", "camp"},
       0,
       {"camp/day1/run1.txt: 3 records written, 0 incomplete records "
        "dropped, 897 samples, 1 earlier file removed, "},
       "",
       {"camp/day1/run1_x_1.1", "camp/day2/run1_x_2.1", "camp/day2/run1_x_01.2",
        "camp/day2/other_x_1.1", "camp/day1/notes.txt",
        "out/camp/day1/run1_z_1.8"},
       {"camp/day1/run1_x_1.9", "camp/link/run1_x_1.1_log.txt"}},
      {"a folder whose exports are all in subfolders, without -r",
       {"-o", "out", "camp"},
       2,
       {},
       "Varnex_data: camp: holds no export\n",
       {"out/camp/day1/run1_z_1.8"},
       {"out/camp/day1/run1_log.txt"}},
      {"equal names given as files still write the same outputs",
       {"-o", "all", "camp/day1/run1.txt", "camp/day2/run1.txt"},
       2,
       {},
       "would write the same output files",
       {},
       {"all"}},
      {"an export listed by its folder and named again",
       {"-r", "camp", "camp/day1/run1.txt"},
       2,
       {},
       "would write the same output files",
       {},
       {"camp/day1/run1_x_1.1"}},
      {"a dry run lists and makes nothing",
       {"-n", "-r", "-o", "new", "camp"},
       0,
       {"camp/day1/run1.txt -> new/camp/day1/run1_*: 0 earlier files to "
        "remove\ncamp/day2/run1.txt -> new/camp/day2/run1_*: 0 earlier files "
        "to remove\n5 other files skipped\n"},
       "",
       {},
       {"new"}},
      {"a dry run counts an earlier run's files",
       {"--dry-run", "-r", "-o", "out", "camp"},
       0,
       {"camp/day1/run1.txt -> out/camp/day1/run1_*: 2 earlier files to "
        "remove\n"},
       "",
       {"out/camp/day1/run1_z_1.8", "out/camp/day1/run1_1.8.svg"},
       {"out/camp/day2"}},
      {"a prefix for the one export of a folder",
       {"-p", "r", "camp/day2"},
       0,
       {"camp/day2/run1.txt: 2 records written"},
       "",
       {"r_x_2.1", "r_rms.txt"},
       {"camp/day2/run1_x_2.1"}},
      {"a prefix for a folder of two exports",
       {"-r", "-p", "r", "camp"},
       2,
       {},
       "option --prefix names the outputs of one export, but 2 exports were "
       "found",
       {},
       {"r_log.txt", "camp/day1/run1_x_1.1"}},
      {"a summary table that is an export",
       {"-r", "--summary", "camp/day2/run1.txt", "camp"},
       2,
       {},
       "the summary table \"camp/day2/run1.txt\" is the export",
       {"camp/day2/run1.txt"},
       {"camp/day1/run1_x_1.1"}},
      {"a summary table that is an output",
       {"-o", "out", "--summary", "out/camp/day1/run1_peak.txt", "-r", "camp"},
       2,
       {},
       "would be an output of \"camp/day1/run1.txt\"",
       {},
       {"out/camp/day1/run1_x_1.1"}},
      {"a summary table that cannot be written",
       {"-o", "out", "--summary", "nowhere/s.csv", "camp/day1"},
       3,
       {"camp/day1/run1.txt: 3 records written"},
       "Varnex_data: nowhere/s.csv: No such file or directory\n",
       {"out/day1/run1_x_1.1"},
       {"nowhere"}},
      {"standard input without a prefix",
       {"-o", "out", "-"},
       2,
       {},
       "the export - (standard input) needs --prefix PREFIX",
       {},
       {"out/-_log.txt", "-_log.txt"}},
  };
  for (const CampaignCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    make_campaign(dir.path());
    const std::string day1 = read_file(dir / "camp/day1/run1.txt");
    const RunResult run = run_program(dir.path(), "", c.args);
    EXPECT_EQ(c.status, run.status) << run.err;
    for (const std::string& part : c.out)
      EXPECT_NE(std::string::npos, run.out.find(part)) << escaped(run.out);
    if (c.err.empty()) {
      EXPECT_EQ("", run.err);
    } else {
      EXPECT_NE(std::string::npos, run.err.find(c.err)) << escaped(run.err);
    }
    for (const std::string& name : c.exist)
      EXPECT_TRUE(fs::exists(dir / name)) << name;
    for (const std::string& name : c.absent)
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << name;
    // The exports are never touched.
    EXPECT_EQ(sample_export(), day1);
    EXPECT_EQ(sample_export(), read_file(dir / "camp/day1/run1.txt"));
    EXPECT_EQ(kDay2Export, read_file(dir / "camp/day2/run1.txt"));
  }
}

// The names of the files under `folder`, relative to it.
std::vector<std::string> names_under(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files_in(folder)) names.push_back(name);
  return names;
}

// Converting the campaign again after an export lost records leaves only
// the files of the records it now holds, as a first run would.
TEST(CampaignRun, RerunAfterAnExportLostRecordsLeavesNoFileOfTheOld) {
  for (const bool plot : {false, true}) {
    SCOPED_TRACE(plot ? "with pictures" : "without pictures");
    TempDir dir, fresh;
    make_campaign(dir.path());
    std::vector<std::string> args = {"-r",        "-o",        "out",
                                     "--summary", "out/s.csv", "camp"};
    if (plot) args.insert(args.begin(), "--plot");
    ASSERT_EQ(0, run_program(dir.path(), "", args).status);
    EXPECT_TRUE(fs::exists(dir / "out/camp/day1/run1_x_1.3"));

    const std::string one_record = generated_record(1, 1, 5, 5);
    write_file(dir / "camp/day1/run1.txt", one_record);
    const RunResult again = run_program(dir.path(), "", args);
    EXPECT_EQ(0, again.status) << again.err;
    // 3 records' channel files, and with pictures theirs and the page.
    EXPECT_NE(std::string::npos,
              again.out.find(plot ? "13 earlier files removed"
                                  : "9 earlier files removed"))
        << again.out;

    fs::create_directories(fresh / "camp/day1");
    write_file(fresh / "camp/day1/run1.txt", one_record);
    fs::create_directory(fresh / "out");
    std::vector<std::string> fresh_args = {"-o", "out/camp", "camp/day1"};
    if (plot) fresh_args.insert(fresh_args.begin(), "--plot");
    ASSERT_EQ(0, run_program(fresh.path(), "", fresh_args).status);
    EXPECT_EQ(names_under(fresh / "out/camp/day1"),
              names_under(dir / "out/camp/day1"));
    // The table has the one record of day1 now.
    const std::string table = read_file(dir / "out/s.csv");
    EXPECT_EQ(1u, occurrences(table, "camp/day1/run1.txt,"));
    EXPECT_EQ(2u, occurrences(table, "camp/day2/run1.txt,"));
  }
}

// An earlier run's files are only the exact names a run on the same prefix
// writes; a name that leads to an input is left, whatever its form.
TEST(CampaignRun, EarlierFilesOfOtherPrefixesFormsAndInputsAreLeft) {
  TempDir dir;
  const fs::path d = dir.path();
  write_file(d / "a.txt", sample_export());
  write_file(d / "b.txt", kDay2Export);
  write_file(d / "keep.dat", "kept");
  const char* removed[] = {"a_x_1.9", "a_1.1.svg", "a_summary.svg", "a_z_1.7"};
  const char* kept[] = {"ab_x_1.1",    "a_x_01.1",  "a_x_1.1.bak", "A_x_1.5",
                        "a_notes.txt", "a_1.1.png", "a_w_1.1",     "c_x_9.9"};
  for (const char* name : removed) write_file(d / name, "old");
  for (const char* name : kept) write_file(d / name, "mine");
  fs::remove(d / "a_z_1.7");
  fs::create_symlink("keep.dat", d / "a_z_1.7");     // the link goes
  fs::create_hard_link(d / "b.txt", d / "a_x_1.7");  // an export: stays
  fs::create_symlink("b.txt", d / "a_y_1.7");        // leads to one: stays
  const RunResult run = run_program(d, "", {"a.txt", "b.txt"});
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_NE(std::string::npos,
            run.out.find("a.txt: 3 records written, 0 incomplete records "
                         "dropped, 897 samples, 4 earlier files removed"))
      << run.out;
  for (const char* name : removed)
    EXPECT_FALSE(fs::exists(fs::symlink_status(d / name))) << name;
  for (const char* name : kept) EXPECT_EQ("mine", read_file(d / name)) << name;
  EXPECT_EQ("kept", read_file(d / "keep.dat"));
  EXPECT_EQ(kDay2Export, read_file(d / "a_x_1.7"));
  EXPECT_TRUE(fs::is_symlink(d / "a_y_1.7"));
  EXPECT_EQ(kDay2Export, read_file(d / "b.txt"));
}

// Runs `script` with `python`, the summary table's path and the output
// folder as arguments; returns its exit status and what it printed.
int run_python(const std::string& python, const fs::path& dir,
               const std::string& script, std::string& printed) {
  write_file(dir / "check.py", script);
  const std::string command =
      "cd '" + dir.string() + "' && " + python + " check.py out/s.csv out 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[512];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    printed.append(buffer, n);
  const int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool python_has(const std::string& python, const std::string& module) {
  const std::string command =
      python + " -c 'import " + module + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// The campaign for the table: day2's export ends inside a record, a file
// given by name holds no record, and one has a comma and quotes in its
// name.
void make_table_campaign(const fs::path& d) {
  make_campaign(d);
  write_file(d / "camp/day2/run1.txt",
             kDay2Export +
                 "Event number: 3 of OnOff block: 2\r\n"
                 "Number of samples: 9\r\nSeconds,X,Y,Z\r\n");
  write_file(d / "empty.txt", "no record here\n");
  write_file(d / "a,\"b\".txt", sample_export());
}

const std::vector<std::string> kTableArgs = {"-r",        "-o",         "out",
                                             "--summary", "out/s.csv",  "camp",
                                             "empty.txt", "a,\"b\".txt"};

// Every record row of the table, read by Python's csv module, gives the
// numbers of the export's RMS and peak lines when printed as they are
// printed there (%9.4g), in the same order; every failure has its row.
const char kCsvCheck[] = R"(import csv, sys
path, out = sys.argv[1], sys.argv[2]
with open(path, newline='', encoding='utf-8') as f:
    rows = list(csv.DictReader(f))
header = ['export', 'block', 'event', 'samples', 'unit', 'rms_x', 'rms_y',
          'rms_z', 'rms_total', 'peak_x', 'peak_y', 'peak_z', 'status']
assert list(rows[0].keys()) == header, rows[0].keys()
def fields(name):
    with open(name) as f:
        return [line.rstrip('\n').split(' \t ') for line in f]
seen = {}
records = 0
statuses = []
for row in rows:
    e = row['export']
    if row['status'] != 'ok':
        assert all(row[k] == '' for k in header[1:12]), row
        statuses.append(e + ': ' + row['status'])
        continue
    prefix = out + '/' + e.rsplit('.', 1)[0]
    k = seen.get(e, 0)
    seen[e] = k + 1
    rms = fields(prefix + '_rms.txt')[k]
    peak = fields(prefix + '_peak.txt')[k]
    for line in (rms, peak):
        assert line[0].strip() == row['event'], (line, row)
        assert line[1].strip() == row['block'], (line, row)
    got = ['%9.4g' % float(row[k]) for k in header[5:9]]
    assert got == [x.rstrip(' ') for x in rms[2:]], (got, rms)
    got = ['%9.4g' % float(row[k]) for k in header[9:12]]
    assert got == [x.rstrip(' ') for x in peak[2:]], (got, peak)
    assert row['unit'] == 'm/sec^2', row
    records += 1
for e, n in seen.items():
    assert len(fields(out + '/' + e.rsplit('.', 1)[0] + '_rms.txt')) == n, e
print(records, 'records;', '; '.join(statuses))
)";

TEST(CampaignRun, SummaryTableAgreesWithTheRmsAndPeakFiles) {
  TempDir one, three;
  make_table_campaign(one.path());
  make_table_campaign(three.path());
  std::vector<std::string> args = kTableArgs;
  args.insert(args.begin(), {"-j", "1"});
  const RunResult serial = run_program(one.path(), "", args);
  args[1] = "3";
  const RunResult parallel = run_program(three.path(), "", args);
  EXPECT_EQ(3, serial.status) << serial.err;
  EXPECT_EQ(3, parallel.status) << parallel.err;
  const std::string table = read_file(one / "out/s.csv");
  // The rows do not depend on how many exports ran at once.
  EXPECT_EQ(table, read_file(three / "out/s.csv"));
  // UTF-8 without a byte-order mark, every line ended by CR LF.
  ASSERT_TRUE(table.starts_with("export,block,event,samples,unit,rms_x,"));
  EXPECT_EQ(occurrences(table, "\n"), occurrences(table, "\r\n"));
  EXPECT_TRUE(table.ends_with("\r\n"));
  EXPECT_EQ(11u, occurrences(table, "\r\n"));  // header, 8 records, 2 fails

  if (!python_has("python3", "csv"))
    GTEST_SKIP() << "python3 is not installed: the table was not read back";
  std::string printed;
  EXPECT_EQ(0, run_python("python3", one.path(), kCsvCheck, printed))
      << printed;
  EXPECT_EQ(
      "8 records; camp/day2/run1.txt: input ended inside a record; "
      "empty.txt: no record found\n",
      printed);
}

const char kPandasCheck[] = R"(import sys
import pandas as pd
df = pd.read_csv(sys.argv[1])
assert list(df.columns) == ['export', 'block', 'event', 'samples', 'unit',
    'rms_x', 'rms_y', 'rms_z', 'rms_total', 'peak_x', 'peak_y', 'peak_z',
    'status'], list(df.columns)
for c in ['rms_x', 'rms_y', 'rms_z', 'rms_total', 'peak_x', 'peak_y', 'peak_z']:
    assert df[c].dtype == 'float64', (c, df[c].dtype)
ok = df[df.status == 'ok']
print(len(df), 'rows,', len(ok), 'records,', sorted(set(df.export)))
)";

// pandas reads the table with its defaults: one column per field, the
// numbers as floats. Where pandas is not installed, the test says so and
// is skipped.
TEST(CampaignRun, SummaryTableReadsWithPandasDefaults) {
  std::string python;
  for (const char* candidate : {"python3", "/usr/bin/python3"}) {
    if (python_has(candidate, "pandas")) {
      python = candidate;
      break;
    }
  }
  if (python.empty())
    GTEST_SKIP() << "pandas is not installed: the table was not read with it";
  TempDir dir;
  make_table_campaign(dir.path());
  const RunResult run = run_program(dir.path(), "", kTableArgs);
  EXPECT_EQ(3, run.status) << run.err;
  std::string printed;
  EXPECT_EQ(0, run_python(python, dir.path(), kPandasCheck, printed))
      << printed;
  EXPECT_EQ(
      "10 rows, 8 records, ['a,\"b\".txt', 'camp/day1/run1.txt', "
      "'camp/day2/run1.txt', 'empty.txt']\n",
      printed);
}

// "-" reads the export from standard input, here a pipe: the files are
// those of the same export read by name, and the table names it "-".
TEST(CampaignRun, StandardInputFromAPipe) {
  ::signal(SIGPIPE, SIG_IGN);
  TempDir piped, named;
  const std::string text = sample_export();
  write_file(named / "run.txt", text);
  ASSERT_EQ(0, run_program(named.path(), "", {"-p", "r", "run.txt"}).status);

  int ends[2];
  ASSERT_EQ(0, ::pipe(ends));
  ChildSetup setup;
  setup.stdin_fd = ends[0];
  setup.args = {"-p", "r", "--summary", "s.csv", "-"};
  ProgramChild child(piped.path(), setup);
  ::close(ends[0]);
  ASSERT_TRUE(child.started());
  std::thread feeder([&] {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n =
          ::write(ends[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(ends[1]);
  });
  const RunResult run = child.finish();
  feeder.join();
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ(0u, run.out.find("-: 3 records written, 0 incomplete records "
                             "dropped, 897 samples, "))
      << run.out;
  Files expected = files_in(named.path(), {"run.txt"});
  Files actual = files_in(piped.path(), {"s.csv"});
  ASSERT_EQ(names_under(named.path()).size() - 1, actual.size());
  for (const auto& [name, bytes] : expected) {
    ASSERT_EQ(1u, actual.count(name)) << name;
    EXPECT_TRUE(same_bytes(bytes, actual.at(name))) << name;
  }
  const std::string table = read_file(piped / "s.csv");
  EXPECT_EQ(3u, occurrences(table, "\r\n-,1,"));
}

}  // namespace
}  // namespace varnex_test
