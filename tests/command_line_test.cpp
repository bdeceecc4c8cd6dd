// The command line's parts that stand on their own: the argument parser,
// the output names and the batch checks, and the key-wait decision.
#include "command_line.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console_owner.hpp"
#include "export_folders.hpp"
#include "output_names.hpp"
#include "program_runner.hpp"

namespace varnex {
namespace {

namespace fs = std::filesystem;
using varnex_test::TempDir;
using varnex_test::write_file;

// Builds one line of text from a CommandLine, for failure messages and as the expected text of the
// shortening test. Flags appear as letters in a fixed order (w, c, m, q, P, h, v, r, n) whatever
// order they were typed in, so "--m --c --q" gives "flags=cmq". Any type other than kAccel prints
// as "strain".
std::string describe(const CommandLine& c) {
  std::string s = "exports:";
  for (const std::string& e : c.exports) s += " [" + e + "]";
  s += " prefix=[" + c.prefix + "] dir=[" + c.output_dir + "]";
  s +=
      " type=" + std::string(c.type == RecordType::kAccel ? "accel" : "strain");
  s += " jobs=" + std::to_string(c.jobs);
  s += std::string(" flags=") + (c.no_wait ? "w" : "") +
       (c.convert ? "c" : "") + (c.mean_removal ? "m" : "") +
       (c.quiet ? "q" : "") + (c.plot ? "P" : "") + (c.help ? "h" : "") +
       (c.version ? "v" : "") + (c.recursive ? "r" : "") +
       (c.dry_run ? "n" : "");
  s += " summary=[" + c.summary_file + "]";
  return s;
}

// A command line from the defaults, changed by `set`.
template <typename F>
CommandLine with(F set) {
  // Starts from a default-constructed record, so each expected case differs from the defaults only
  // in what its lambda sets. The describe() strings below show those defaults: no exports, empty
  // prefix and folder, type accel, jobs 0, no flags.
  CommandLine c;
  set(c);
  return c;
}

// Each case must parse without a usage error and give exactly the expected record. The comparison
// relies on CommandLine's equality operator, and describe() is printed for both records when they
// differ.
TEST(ParseCommandLine, ValidLinesGiveTheirRecords) {
  struct Case {
    std::vector<std::string_view> args;
    CommandLine expected;
  } cases[] = {
      // args                                   expected record
      {{"a.txt"}, with([](CommandLine& c) { c.exports = {"a.txt"}; })},
      {{"a.txt", "b c.txt"}, with([](CommandLine& c) {
         c.exports = {"a.txt", "b c.txt"};
       })},
      // Every option in its long form, with = and with a separate value.
      {{"--prefix=run", "--output-dir", "out", "--no-wait", "--type=strain",
        "--convert", "--mean-removal", "--jobs", "3", "--quiet", "--plot",
        "a.txt"},
       with([](CommandLine& c) {
         c.exports = {"a.txt"};
         c.prefix = "run";
         c.output_dir = "out";
         c.no_wait = true;
         c.type = RecordType::kStrain;
         c.convert = true;
         c.mean_removal = true;
         c.jobs = 3;
         c.quiet = true;
         c.plot = true;
       })},
      // Short forms, bundled, values attached or in the next argument.
      {{"-cm", "a.txt"}, with([](CommandLine& c) {
         c.exports = {"a.txt"};
         // "-cm" bundles two flags into one argument, so both are set.
         c.convert = c.mean_removal = true;
       })},
      {{"-j4", "a.txt"}, with([](CommandLine& c) {
         c.exports = {"a.txt"};
         // "-j4" carries its value in the same argument as the letter.
         c.jobs = 4;
       })},
      {{"-mj", "4", "a.txt"}, with([](CommandLine& c) {
         c.exports = {"a.txt"};
         c.mean_removal = true;
         // The j ends the bundle "-mj", so it takes its value from the next argument, "4".
         c.jobs = 4;
       })},
      {{"-qtstrain", "-oout", "-p", "x", "a.txt"}, with([](CommandLine& c) {
         c.exports = {"a.txt"};
         // In "-qtstrain" the q is a flag and the t takes the rest of the argument, "strain", as
         // its value. In "-oout" the value "out" is attached.
         c.quiet = true;
         c.type = RecordType::kStrain;
         c.output_dir = "out";
         c.prefix = "x";
       })},
      // Options after exports; the last of a repeated option counts.
      {{"a.txt", "-t", "strain", "-t", "accel", "b.txt"},
       with([](CommandLine& c) {
         // "-t strain" is overridden by the later "-t accel", which is the default, so only the
         // exports are set.
         c.exports = {"a.txt", "b.txt"};
       })},
      // "--" ends the options; "-" alone is standard input, with -p.
      {{"--", "-c", "--help"}, with([](CommandLine& c) {
         // Past "--", "-c" and "--help" are export names, so neither convert nor help is set.
         c.exports = {"-c", "--help"};
       })},
      {{"-", "-c", "-p", "r"}, with([](CommandLine& c) {
         // The lone "-" is an export, and the options after it still count, including the -p that
         // it requires.
         c.exports = {"-"};
         c.convert = true;
         c.prefix = "r";
       })},
      // Folders, the dry run and the summary table.
      {{"-rn", "--summary", "s.csv", "camp"}, with([](CommandLine& c) {
         c.exports = {"camp"};
         c.recursive = c.dry_run = true;
         c.summary_file = "s.csv";
       })},
      {{"--recursive", "--dry-run", "--summary=o/s.csv", "camp"},
       with([](CommandLine& c) {
         c.exports = {"camp"};
         c.recursive = c.dry_run = true;
         c.summary_file = "o/s.csv";
       })},
      // A value may start with a dash.
      {{"-p", "-run", "a.txt"}, with([](CommandLine& c) {
         c.exports = {"a.txt"};
         // "-run" follows -p, so it is taken as the prefix even though it begins with a dash.
         c.prefix = "-run";
       })},
      // --help and --version need no export, and allow several with -p.
      {{"--help"}, with([](CommandLine& c) { c.help = true; })},
      {{"--version", "-c"}, with([](CommandLine& c) {
         c.version = true;
         c.convert = true;
       })},
      {{"--help", "-p", "x", "a", "b"}, with([](CommandLine& c) {
         // With --help, -p is accepted alongside two exports, a combination the usage-error test
         // refuses without it.
         c.help = true;
         c.prefix = "x";
         c.exports = {"a", "b"};
       })},
      {{"-h"}, with([](CommandLine& c) { c.help = true; })},
      {{"-qh", "a"}, with([](CommandLine& c) {
         c.help = true;
         c.quiet = true;
         c.exports = {"a"};
       })},
      // Without Windows' conventions, /? is a file name.
      {{"/?"}, with([](CommandLine& c) { c.exports = {"/?"}; })},
  };
  for (const Case& c : cases) {
    std::string line;
    // Each argument is shown in brackets, so that empty arguments and arguments with spaces can be
    // seen in the trace.
    for (std::string_view a : c.args) line.append("[").append(a).append("] ");
    SCOPED_TRACE(line);
    const ParsedCommandLine parsed = parse_command_line(c.args);
    // An ASSERT returns from the whole test body, so the first line that fails to parse stops the
    // remaining cases.
    ASSERT_TRUE(parsed.ok()) << parsed.usage_error;
    EXPECT_EQ(c.expected, parsed.command_line)
        << "expected " << describe(c.expected) << "\n  actual "
        << describe(parsed.command_line);
  }
}

// Passing true as the second argument turns on the convention in which "/?" alone asks for help.
// It then sets help and adds no export.
TEST(ParseCommandLine, SlashQuestionMarkAsksForHelpWhereThatIsTheCustom) {
  const ParsedCommandLine help = parse_command_line({"/?"}, true);
  ASSERT_TRUE(help.ok());
  EXPECT_TRUE(help.command_line.help);
  EXPECT_TRUE(help.command_line.exports.empty());
  // After "--" it is a name again.
  const ParsedCommandLine name = parse_command_line({"--", "/?"}, true);
  ASSERT_TRUE(name.ok());
  EXPECT_FALSE(name.command_line.help);
  EXPECT_EQ(std::vector<std::string>{"/?"}, name.command_line.exports);
}

// Each line must produce exactly this message text. The jobs cases show that zero, a trailing
// letter, a negative value and a value too long for the field all get the same message, naming the
// option in the form that was typed (-j or --jobs).
TEST(ParseCommandLine, UsageErrorsSayWhatIsWrong) {
  struct Case {
    std::vector<std::string_view> args;
    const char* error;
  } cases[] = {
      {{}, "no export given"},
      {{"-c"}, "no export given"},
      {{"--type", "g", "a.txt"},
       "option --type takes accel or strain, not \"g\""},
      {{"-tg", "a.txt"}, "option -t takes accel or strain, not \"g\""},
      {{"-j", "0", "a.txt"},
       "option -j takes a whole number of exports from 1 up, not \"0\""},
      {{"--jobs=2x", "a.txt"},
       "option --jobs takes a whole number of exports from 1 up, not \"2x\""},
      {{"-j", "-1", "a.txt"},
       "option -j takes a whole number of exports from 1 up, not \"-1\""},
      {{"-j", "99999999999", "a.txt"},
       "option -j takes a whole number of exports from 1 up, not "
       "\"99999999999\""},
      {{"--frobnicate", "a.txt"}, "unknown option --frobnicate"},
      {{"--frob=1", "a.txt"}, "unknown option --frob"},
      {{"-cx", "a.txt"}, "unknown option -x"},
      {{"--help=yes"}, "option --help takes no value"},
      {{"--plot=yes", "a.txt"}, "option --plot takes no value"},
      {{"a.txt", "--prefix"}, "option --prefix needs a value"},
      {{"a.txt", "-mj"}, "option -j needs a value"},
      {{"-o", "", "a.txt"}, "option -o needs a non-empty value"},
      {{"--prefix=", "a.txt"}, "option --prefix needs a non-empty value"},
      {{"-p", "run", "a.txt", "b.txt"},
       "option --prefix names the outputs of one export, but 2 exports were "
       "given"},
      {{"-"}, "the export - (standard input) needs --prefix PREFIX"},
      {{"-o", "out", "a.txt", "-"},
       "the export - (standard input) needs --prefix PREFIX"},
      {{"a.txt", "--summary"}, "option --summary needs a value"},
      {{"--summary=", "a.txt"}, "option --summary needs a non-empty value"},
      {{"--dry-run=yes", "a.txt"}, "option --dry-run takes no value"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (std::string_view a : c.args) line.append("[").append(a).append("] ");
    SCOPED_TRACE(line);
    const ParsedCommandLine parsed = parse_command_line(c.args);
    // An exact string comparison, so any change in wording or quoting is caught.
    EXPECT_EQ(c.error, parsed.usage_error);
  }
}

TEST(ParseCommandLine, ArgvSkipsTheProgramName) {
  // The count 3 covers the program name and two arguments. The name at index 0 is skipped, and
  // "run 1.txt" stays a single export even though it contains a space.
  const char* argv[] = {"Varnex_data", "-c", "run 1.txt", nullptr};
  const ParsedCommandLine parsed = parse_command_line(3, argv);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(std::vector<std::string>{"run 1.txt"}, parsed.command_line.exports);
  EXPECT_TRUE(parsed.command_line.convert);
}

// The expected text is describe() of the parsed record when parsing succeeds, or the usage error
// when it does not. "--no" gives the w flag because only --no-wait begins with "no". "--h" is
// unique to --help, while "--p" could start either --prefix or --plot.
TEST(ParseCommandLine, LongOptionsMayBeShortenedToAUniqueBeginning) {
  struct Case {
    std::vector<std::string_view> args;
    const char* record;  // describe() of the result, or the usage error
  } cases[] = {
      // args                                   record or error
      {{"--mean", "a"},
       "exports: [a] prefix=[] dir=[] type=accel jobs=0 "
       "flags=m summary=[]"},
      {{"--m", "--c", "--q", "a"},
       "exports: [a] prefix=[] dir=[] "
       "type=accel jobs=0 flags=cmq summary=[]"},
      {{"--pre=run", "--out", "o", "a"},
       "exports: [a] prefix=[run] dir=[o] "
       "type=accel jobs=0 flags= summary=[]"},
      {{"--ty", "strain", "--j=2", "--no", "a"},
       "exports: [a] prefix=[] dir=[] type=strain jobs=2 flags=w summary=[]"},
      {{"--pl", "--h"},
       "exports: prefix=[] dir=[] type=accel jobs=0 "
       "flags=Ph summary=[]"},
      {{"--vers"},
       "exports: prefix=[] dir=[] type=accel jobs=0 flags=v summary=[]"},
      // Ambiguous: every candidate named, in the order of the help.
      {{"--p", "a"}, "option --p is ambiguous: it could be --prefix or --plot"},
      {{"--p=run", "a"},
       "option --p is ambiguous: it could be --prefix or --plot"},
      // Shortened or not, messages name the option in full.
      {{"--pref"}, "option --prefix needs a value"},
      {{"--ty=g", "a"}, "option --type takes accel or strain, not \"g\""},
      {{"--pl=1", "a"}, "option --plot takes no value"},
      // More than the name is no match; nor is a lone "--" with a value.
      {{"--plots", "a"}, "unknown option --plots"},
      {{"--=x", "a"}, "unknown option --"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (std::string_view a : c.args) line.append("[").append(a).append("] ");
    SCOPED_TRACE(line);
    const ParsedCommandLine parsed = parse_command_line(c.args);
    // The ternary puts both outcomes into one string, so a case expecting an error fails if the
    // line parses, and the other way round.
    EXPECT_EQ(c.record,
              parsed.ok() ? describe(parsed.command_line) : parsed.usage_error);
  }
}

// The matching rule on tables of its own, with names that begin one
// another (the program's options have no such pair today).
TEST(MatchLongOption, AWholeNameWinsAndAnAmbiguousBeginningNamesAll) {
  // The table holds two pairs of names where one begins the other ("sum" and "summary") or where
  // two share a first letter ("dry-run" and "debug"). match_long_option returns the table index,
  // or kNoOption together with a message in `error`.
  constexpr std::string_view kNames[] = {"sum", "summary", "dry-run", "debug"};
  struct Case {
    std::string_view typed;
    std::size_t index;  // kNoOption: `error` expected
    const char* error;
  } cases[] = {
      // typed     index      error
      {"sum", 0, ""},  // whole, although "summary" begins with it
      {"summ", 1, ""},
      {"summary", 1, ""},
      {"dr", 2, ""},
      {"su", kNoOption,
       "option --su is ambiguous: it could be --sum or "
       "--summary"},
      {"d", kNoOption,
       "option --d is ambiguous: it could be --dry-run or "
       "--debug"},
      {"summaryx", kNoOption, "unknown option --summaryx"},
      {"", kNoOption, "unknown option --"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    std::string error;
    // On a match the expected error is the empty string, so `error` must stay empty.
    EXPECT_EQ(c.index, match_long_option(c.typed, kNames, error));
    EXPECT_EQ(c.error, error);
  }
  // The whole name wins wherever it stands in the table.
  constexpr std::string_view kLater[] = {"summary", "sum"};
  // "sum" matches the second entry exactly, so it wins even though the first entry, "summary",
  // also begins with it.
  std::string unused;
  EXPECT_EQ(1u, match_long_option("sum", kLater, unused));
  // With three candidates the message joins them with commas and puts "or" before the last, in
  // table order.
  constexpr std::string_view kThree[] = {"plot", "plain", "place"};
  std::string error;
  EXPECT_EQ(kNoOption, match_long_option("pl", kThree, error));
  EXPECT_EQ("option --pl is ambiguous: it could be --plot, --plain or --place",
            error);
}

TEST(CommandLineTexts, HelpVersionAndUsageError) {
  const std::string help(usage_text());
  std::vector<std::string> lines;
  // Splits the help into lines. If the last line lacked a line feed, find would return npos and
  // the ASSERT would stop the test.
  for (std::size_t at = 0; at < help.size();) {
    const std::size_t end = help.find('\n', at);
    ASSERT_NE(std::string::npos, end) << "the help ends in a line feed";
    lines.push_back(help.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_FALSE(lines.empty());
  // The first line is the usage summary, and every line must fit in 80 columns.
  EXPECT_EQ("Usage: Varnex_data [OPTIONS] EXPORT...", lines.front());
  for (const std::string& l : lines) EXPECT_LE(l.size(), 80u) << l;
  // Every option, the dialogue, the real exit statuses and two examples;
  // no reference to a part of the page that is not there.
  for (const char* option :
       {"-p, --prefix", "-o, --output-dir", "-r, --recursive", "-t, --type",
        "-c, --convert", "-m, --mean-removal", "-j, --jobs", "-n, --dry-run",
        "--summary FILE", "--plot", "-q, --quiet", "--no-wait", "-h, --help",
        "--version", "\n  -  ", "/?"})
    EXPECT_NE(std::string::npos, help.find(option)) << option;
  EXPECT_NE(std::string::npos,
            help.find("without arguments, it runs a dialogue of five"));
  // Exit statuses are found as lines that begin with two spaces after a line feed, so "0" and "2"
  // inside other text do not count.
  for (const char* status :
       {"\n  0  ", "\n  2  ", "\n  3  ", "\n  128+n  ", "ends with 1"})
    EXPECT_NE(std::string::npos, help.find(status)) << status;
  // Counts the lines after the "Examples:" heading that begin with two spaces and the program
  // name; there must be exactly two.
  const std::size_t examples = help.find("\nExamples:\n");
  ASSERT_NE(std::string::npos, examples);
  std::size_t example_count = 0;
  for (std::size_t at = help.find("\n  Varnex_data ", examples);
       at != std::string::npos; at = help.find("\n  Varnex_data ", at + 1))
    ++example_count;
  EXPECT_EQ(2u, example_count);
  for (const char* dangling : {"below", "above", "see Windows"})
    EXPECT_EQ(std::string::npos, help.find(dangling)) << dangling;
  // The first example is a command line the parser takes as it stands.
  const std::size_t first = help.find("  Varnex_data ", examples) + 2;
  // Splits the first example into words at spaces up to its line feed. The position is two past
  // the start of the match, which skips the indent. When `end` lands on the line feed, `at` stops
  // there and the loop ends.
  std::vector<std::string> words;
  for (std::size_t at = first; help[at] != '\n';) {
    const std::size_t end = help.find_first_of(" \n", at);
    words.push_back(help.substr(at, end - at));
    at = help[end] == ' ' ? end + 1 : end;
  }
  // words[0] is the program name, which the parser does not take, as the argv test above shows.
  std::vector<std::string_view> args(words.begin() + 1, words.end());
  const ParsedCommandLine example = parse_command_line(args);
  EXPECT_TRUE(example.ok()) << example.usage_error;
  // The version text is the program name, a space, the version and a line feed.
  EXPECT_EQ("Varnex_data 2.6.0\n", version_text());
  // The error text is prefixed with the program name and followed by a second line that points to
  // --help.
  EXPECT_EQ(
      "Varnex_data: unknown option -x\nTry 'Varnex_data --help' for the "
      "options.\n",
      usage_error_text("unknown option -x"));
}

// ------------------------------------------------------------ output names

TEST(OutputPrefix, DefaultOutputFolderAndPrefix) {
  // output_prefix strips only the last extension of the export's file name. Without -o it keeps
  // the export's folder; -o replaces that folder, and its trailing slash is not doubled. A prefix
  // given with -p is used as it stands without -o, joined to the -o folder when relative, and kept
  // unchanged when absolute. A leading dot, as in ".hidden", is not taken as an extension.
  struct Case {
    const char* export_name;
    const char* prefix;
    const char* output_dir;
    const char* expected;
  } cases[] = {
      // export               -p        -o        prefix
      {"run1.txt", "", "", "run1"},
      {"data/run1.txt", "", "", "data/run1"},
      {"/abs/data/run.1.txt", "", "",
       "/abs/data/run.1"},  // last extension only
      {"data/noext", "", "", "data/noext"},
      {"data/.hidden", "", "", "data/.hidden"},
      {"data/a b.txt", "", "", "data/a b"},
      {"data/run1.txt", "", "out", "out/run1"},
      {"data/run1.txt", "", "out/", "out/run1"},
      {"data/run1.txt", "x/pre", "", "x/pre"},
      {"data/run1.txt", "pre", "out", "out/pre"},
      {"data/run1.txt", "/abs/p", "out", "/abs/p"},  // an absolute prefix stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.export_name + std::string(" -p ") + c.prefix + " -o " +
                 c.output_dir);
    EXPECT_EQ(c.expected, output_prefix(c.export_name, c.prefix, c.output_dir));
  }
}

// Besides the three text summaries and the summary picture, is_output_name accepts a channel
// letter x, y or z followed by two whole numbers joined by a dot, or such a pair followed by
// ".svg". Each number needs at least one digit and may carry a sign, so "-4.+7" passes while
// "-.7", "4." and ".7" do not. Nothing may follow the name, and the prefix and its folder must
// match exactly.
TEST(OutputNames, SuffixesAndRecordNumbers) {
  struct Case {
    const char* path;
    bool output;
  } cases[] = {
      {"d/run_log.txt", true},   {"d/run_rms.txt", true},
      {"d/run_peak.txt", true},  {"d/run_summary.svg", true},
      {"d/run_x_4.7", true},     {"d/run_y_-4.+7", true},
      {"d/run_z_12.345", true},  {"d/run_4.7.svg", true},
      {"d/run_-1.-2.svg", true}, {"d/run_log.txt.bak", false},
      {"d/run_w_4.7", false},    {"d/run_x_4", false},
      {"d/run_x_4.", false},     {"d/run_x_.7", false},
      {"d/run_x_4.7a", false},   {"d/run_x_-.7", false},
      {"d/run_4.7", false},      {"d/run_4.7.svgz", false},
      {"d/run.txt", false},      {"d/runs_log.txt", false},
      {"d/run", false},          {"e/run_log.txt", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.output, is_output_name(c.path, "d/run")) << c.path;
  // A picture of a prefix that itself looks like a channel file's start.
  EXPECT_TRUE(is_output_name("d/run_x_1.2.svg", "d/run_x"));
  EXPECT_FALSE(is_output_name("d/run_x_1.2.svg", "d/run"));
}

// Only the exact names a run writes per record, or its summary page, are an
// earlier run's files: numbers as the program writes them, no other prefix.
TEST(OutputNames, EarlierRunsFilesAreExactlyTheProgramsForms) {
  // Stricter than is_output_name. The three text summaries are excluded, and numbers must be
  // written as the program writes them: no leading zero, no plus sign, no "-0", and within the
  // signed 32-bit range. For example, 2147483647 and -2147483648 pass while 2147483648 fails.
  // Letters and ".svg" must be in lower case.
  struct Case {
    const char* name;
    bool earlier;
  } cases[] = {
      // name                  earlier output of "run"
      {"run_x_1.2", true},
      {"run_y_-4.0", true},
      {"run_z_2147483647.-2147483648", true},
      {"run_1.2.svg", true},
      {"run_-1.-2.svg", true},
      {"run_summary.svg", true},
      {"run_log.txt", false},  // summary files are emptied, not removed
      {"run_rms.txt", false},
      {"run_peak.txt", false},
      {"run_x_01.2", false},  // not as the program writes numbers
      {"run_x_+1.2", false},
      {"run_x_-0.2", false},
      {"run_x_2147483648.1", false},  // beyond 32 bits
      {"run_x_1.2.bak", false},
      {"run_x_1", false},
      {"run_X_1.2", false},
      {"run_w_1.2", false},
      {"run_1.2", false},
      {"run_1.2.SVG", false},
      {"run_summary.svgz", false},
      {"run.txt", false},
      {"runs_x_1.2", false},  // another prefix
      {"ru_x_1.2", false},
      {"other_x_1.2", false},
      {"run_x_x_1.2", false},  // the prefix "run_x"'s file
      {"run_x_1.2.svg", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.earlier, is_earlier_output_name(c.name, "run")) << c.name;
  // The same names are earlier outputs of the prefix "run_x". An empty prefix leaves the names
  // starting with the underscore.
  EXPECT_TRUE(is_earlier_output_name("run_x_x_1.2", "run_x"));
  EXPECT_TRUE(is_earlier_output_name("run_x_1.2.svg", "run_x"));
  EXPECT_TRUE(is_earlier_output_name("_x_1.2", ""));
}

// In a folder, only those names, and none that is or leads to an input.
TEST(OutputNames, EarlierOutputsLeaveInputsAndOtherFilesAlone) {
  // In this folder, plain names such as run_log.txt and run_x_01.1 fail the form test. The folder
  // run_y_1.1, the hard link and the symbolic link to the input b.txt, the link to a device and
  // the dangling link are also left out. run_z_1.3 is kept because it leads to a file that is not
  // an input. The vector comparison also fixes the order of the result, which is name order here.
  TempDir dir;
  const fs::path d = dir.path();
  for (const char* name :
       {"run_x_1.1", "run_1.1.svg", "run_summary.svg", "run_log.txt",
        "run_x_01.1", "other_x_1.1", "run.txt", "b.txt"})
    write_file(d / name, "text");
  fs::create_directory(d / "run_y_1.1");  // a folder is never removed
  fs::create_hard_link(d / "b.txt", d / "run_z_1.1");
  fs::create_symlink("b.txt", d / "run_z_1.2");
  fs::create_symlink("other_x_1.1", d / "run_z_1.3");  // the link goes
  fs::create_symlink("/dev/null", d / "run_z_1.4");    // not a file
  fs::create_symlink("nowhere", d / "run_z_1.5");      // dangling
  FileIdentity input;
  // identify_path returns 0 once it has filled in the identity of b.txt. That identity marks b.txt
  // as an input of the batch, and earlier_outputs receives it through the pointer.
  ASSERT_EQ(0, identify_path((d / "b.txt").string(), input));
  BatchInputs batch;
  batch.names = {"b.txt"};
  batch.identities = {input};
  const std::vector<std::string> found =
      earlier_outputs((d / "run").string(), InputIdentities{{}, &batch});
  const std::vector<std::string> expected = {
      (d / "run_1.1.svg").string(), (d / "run_summary.svg").string(),
      (d / "run_x_1.1").string(), (d / "run_z_1.3").string()};
  EXPECT_EQ(expected, found);
}

// An export is told by its head, as the scanner reads it; the program's own
// outputs and other text are not exports.
TEST(ExportFolders, AnExportIsToldByItsHead) {
  // Heads with CRLF line ends and with bare line feeds are both accepted. The three key lines must
  // appear in this order, with nothing between them and in their exact case.
  const std::string head =
      "Event number: 1 of OnOff block: 2\r\nNumber of samples: 1\r\n"
      "Seconds,X,Y,Z\r\n";
  const std::string row = "0.0e+00,1,2,3\r\n";
  // Lines of 99 bytes: the head begins at 661 * 99 = 65439 bytes, or at
  // 662 * 99 = 65538, past the first 64 KiB.
  const std::string filler = std::string(98, 'a') + "\n";
  std::string near_filler;
  for (int i = 0; i < 661; ++i) near_filler += filler;
  const std::string far_filler = near_filler + filler;
  struct Case {
    const char* what;
    std::string text;
    bool is_export;
  } cases[] = {
      {"the sample export", varnex_test::sample_export(), true},
      {"a head and a row", head + row, true},
      {"a head alone", head, true},
      {"an event line between count and columns",
       "Event number: 1 of OnOff block: 2\nNumber of samples: 1\n"
       "Event number: 2 of OnOff block: 2\nSeconds,X,Y,Z\n",
       false},
      {"a log file",
       "Event number: 1 of OnOff block: 2 \nEvent number: 2 of OnOff "
       "block: 2 \n",
       false},
      {"no event line", "Number of samples: 1\nSeconds,X,Y,Z\n" + row, false},
      {"columns before the count",
       "Event number: 1 of OnOff block: 2\nSeconds,X,Y,Z\nNumber of "
       "samples: 1\n",
       false},
      {"a head that begins in the first 64 KiB", near_filler + head, true},
      {"a head past the first 64 KiB", far_filler + head, false},
      {"keys in lower case", "event number: 1\nnumber of samples: 1\nseconds\n",
       false},
      {"a channel file", "0.001 \t 1.5 \n0.002 \t 1.6 \n", false},
      {"an empty file", "", false},
  };
  TempDir dir;
  InputFile input;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir / "f", c.text);
    // The same file is rewritten for each case and opened again. open returns 0 on success.
    ASSERT_EQ(0, input.open((dir / "f").string()));
    EXPECT_EQ(c.is_export, holds_export_head(input));
  }
}

// A summary table may be neither an export of the batch nor one of its
// outputs.
TEST(CheckBatch, SummaryTableIsNoExportAndNoOutput) {
  // check_summary_table returns an empty string when the path clashes with nothing. "d/../d/a.txt"
  // still names the export d/a.txt, so names are compared in a form that resolves "..".
  // "out/e/a_rms.txt" has the shape of an output of the prefix out/e/a. "OUT/A_log.txt" clashes
  // with out/a only when the last argument says that case is ignored.
  const std::vector<BatchExport> batch = {{"d/a.txt", "out/a"},
                                          {"e/a.txt", "out/e/a"}};
  EXPECT_EQ("", check_summary_table("out/summary.csv", batch, false));
  EXPECT_EQ("", check_summary_table("out/a.csv", batch, false));
  EXPECT_EQ("the summary table \"d/../d/a.txt\" is the export \"d/a.txt\"",
            check_summary_table("d/../d/a.txt", batch, false));
  EXPECT_EQ(
      "the summary table \"out/e/a_rms.txt\" would be an output of "
      "\"e/a.txt\"",
      check_summary_table("out/e/a_rms.txt", batch, false));
  EXPECT_EQ("", check_summary_table("OUT/A_log.txt", batch, false));
  EXPECT_NE("", check_summary_table("OUT/A_log.txt", batch, true));
}

TEST(CheckBatch, ExportsThatShareOutputsOrAreOutputsAreRefused) {
  // The folders, links and files made here give the ".." paths, the linked folder and the file
  // link real targets to resolve through.
  TempDir dir;
  const std::string d = dir.path().string();
  std::filesystem::create_directories(dir / "sub");
  std::filesystem::create_directories(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  write_file(dir / "real/run_log.txt", "");
  write_file(dir / "alias.txt", "");
  std::filesystem::create_symlink(dir / "real/run_log.txt",
                                  dir / "alias.txt.lnk");
  struct Case {
    std::vector<BatchExport> batch;
    bool case_insensitive;
    std::string error;
  } cases[] = {
      {{{d + "/a.txt", d + "/a"}, {d + "/b.txt", d + "/b"}}, false, ""},
      // The same export twice, or two that reach one prefix.
      {{{d + "/a.txt", d + "/a"}, {d + "/sub/../a.txt", d + "/sub/../a"}},
       false,
       "exports \"" + d + "/a.txt\" and \"" + d +
           "/sub/../a.txt\" would write the same output files \"" + d +
           "/a_*\""},
      {{{d + "/x/run.txt", d + "/out/run"}, {d + "/y/run.dat", d + "/out/run"}},
       false,
       "exports \"" + d + "/x/run.txt\" and \"" + d +
           "/y/run.dat\" would write the same output files \"" + d +
           "/out/run_*\""},
      // Through a linked folder.
      {{{d + "/real/r.txt", d + "/real/r"}, {d + "/link/r.dat", d + "/link/r"}},
       false,
       "exports \"" + d + "/real/r.txt\" and \"" + d +
           "/link/r.dat\" would write the same output files \"" + d +
           "/real/r_*\""},
      // Case counts only where the file system ignores it.
      {{{d + "/Run.txt", d + "/Run"}, {d + "/run.txt", d + "/run"}}, false, ""},
      {{{d + "/Run.txt", d + "/Run"}, {d + "/run.txt", d + "/run"}},
       true,
       "exports \"" + d + "/Run.txt\" and \"" + d +
           "/run.txt\" would write the same output files \"" + d + "/Run_*\""},
      // A previous run's outputs caught by a wildcard.
      {{{d + "/run.txt", d + "/run"}, {d + "/run_log.txt", d + "/run_log"}},
       false,
       "export \"" + d + "/run_log.txt\" is an output of \"" + d +
           "/run.txt\" in the same batch"},
      {{{d + "/run.txt", d + "/run"}, {d + "/run_x_4.-7", d + "/run_x_4"}},
       false,
       "export \"" + d + "/run_x_4.-7\" is an output of \"" + d +
           "/run.txt\" in the same batch"},
      {{{d + "/run.txt", d + "/run"}, {d + "/RUN_3.4.SVG", d + "/RUN_3.4"}},
       true,
       "export \"" + d + "/RUN_3.4.SVG\" is an output of \"" + d +
           "/run.txt\" in the same batch"},
      {{{d + "/run.txt", d + "/run"}, {d + "/RUN_3.4.SVG", d + "/RUN_3.4"}},
       false,
       ""},
      // Its own output, through -p.
      {{{d + "/run_log.txt", d + "/run"}},
       false,
       "export \"" + d +
           "/run_log.txt\" is an output of itself in the same batch"},
      // An output reached through a linked folder, and through a link to
      // the file itself.
      {{{d + "/link/run.txt", d + "/link/run"},
        {d + "/real/run_log.txt", d + "/real/run_log"}},
       false,
       "export \"" + d + "/real/run_log.txt\" is an output of \"" + d +
           "/link/run.txt\" in the same batch"},
      {{{d + "/real/run.txt", d + "/real/run"},
        {d + "/alias.txt.lnk", d + "/alias.txt"}},
       false,
       "export \"" + d + "/alias.txt.lnk\" is an output of \"" + d +
           "/real/run.txt\" in the same batch"},
  };
  // The message names the exports as given and the output pattern of the first one. In the
  // linked-folder case, that is why it reads "/real/r_*". An export whose own name fits the output
  // form of its own prefix is refused as "an output of itself".
  for (const Case& c : cases) {
    std::string line;
    for (const BatchExport& e : c.batch)
      line += "[" + e.name + " -> " + e.prefix + "] ";
    SCOPED_TRACE(line + (c.case_insensitive ? "(any case)" : ""));
    EXPECT_EQ(c.error, check_batch(c.batch, c.case_insensitive));
  }
}

TEST(CheckBatch, RelativeNamesAreComparedFromTheCurrentFolder) {
  // "./x/../a" reaches the same prefix as "a". "a_peak.txt" in the same folder is an output of
  // "a", but the same name in x is not.
  EXPECT_NE("",
            check_batch({{"a.txt", "a"}, {"./x/../a.dat", "./x/../a"}}, false));
  EXPECT_NE("", check_batch({{"a.txt", "a"}, {"a_peak.txt", "a_peak"}}, false));
  EXPECT_EQ("",
            check_batch({{"a.txt", "a"}, {"x/a_peak.txt", "x/a_peak"}}, false));
}

// ---------------------------------------------------------------- wildcards

TEST(Wildcards, MatchAsDirDoesWithoutRegardToCase) {
  // "*" matches any run of characters, including none, "?" matches exactly one, case is ignored,
  // and the whole name must match, so "run1.txt.bak" fails "*.txt".
  const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.txt", "run1.txt", true},
      {"*.txt", "RUN1.TXT", true},
      {"*.txt", "run1.txt.bak", false},
      {"*.txt", ".txt", true},
      {"run?.txt", "run1.txt", true},
      {"run?.txt", "run12.txt", false},
      {"r*1*.t?t", "run_01a.txt", true},
      {"*", "anything", true},
      {"*a*b*", "xxaxxbxx", true},
      {"*a*b*", "xxbxxaxx", false},
      {"run1.txt", "Run1.Txt", true},
      {"", "", true},
      {"?", "", false},
      {"**", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.matches, matches_wildcard(c.pattern, c.name))
        << c.pattern << " " << c.name;
  }
}

// Each pair is checked both ways and against itself, so the order must be strict. "B" before "b"
// shows that names differing only in case still get an order; "b" before "b1" puts a shorter name
// that begins a longer one first.
TEST(Wildcards, CaseIgnoringOrder) {
  const std::vector<std::string> sorted = {"a",   "B",     "b", "b1",
                                           "B_2", "c.txt", "Z", "~"};
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    for (std::size_t k = 0; k < sorted.size(); ++k) {
      EXPECT_EQ(i < k, less_ignoring_case(sorted[i], sorted[k]))
          << sorted[i] << " " << sorted[k];
    }
  }
}

// Each pattern expands in place into the matching files, sorted without regard to case. The folder
// "folder.txt" is left out, and "c.TXT" matches because case is ignored. A pattern with no match
// stays as given with matched false. The plain name "b.txt" is kept even though "*.txt" already
// gave it, and its name keeps the folder text from the argument.
TEST(Wildcards, ExpandIntoTheFilesOfTheFolderSortedWithoutCase) {
  varnex_test::TempDir dir;
  for (const char* name : {"b.txt", "A.txt", "c.TXT", "a_log.dat", "d.txt"})
    varnex_test::write_file(dir / name, "x");
  std::filesystem::create_directory(dir / "folder.txt");
  const std::string folder = dir.path().string();
  const std::vector<ExpandedExport> expanded = expand_wildcards(
      {folder + "/*.txt", folder + "/none*.txt", folder + "/b.txt"});
  std::vector<std::string> names;
  for (const ExpandedExport& e : expanded)
    names.push_back(std::filesystem::path(e.name).filename().string() +
                    (e.matched ? "" : " (no match)"));
  EXPECT_EQ((std::vector<std::string>{"A.txt", "b.txt", "c.TXT", "d.txt",
                                      "none*.txt (no match)", "b.txt"}),
            names);
  EXPECT_EQ(folder + "/b.txt", expanded.back().name);
}

// ---------------------------------------------------------------- key wait

TEST(KeyWaitAtEnd, OnlyACommandLineRunAloneInItsConsoleWaits) {
  // In these cases a command-line run waits only with one console process and no --no-wait, and a
  // failed dialogue only with one process. A dialogue that ran never waits here.
  struct Case {
    RunMode mode;
    bool no_wait;
    std::uint32_t console_processes;
    bool waits;
  } cases[] = {
      // mode                    --no-wait  processes  waits
      {RunMode::kCommandLine, false, 1, true},      // dropped onto the icon
      {RunMode::kCommandLine, true, 1, false},      // a scheduled task
      {RunMode::kCommandLine, false, 2, false},     // from a console
      {RunMode::kCommandLine, false, 0, false},     // no console
      {RunMode::kDialogue, false, 1, false},        // its own wait at its end
      {RunMode::kFailedDialogue, false, 1, true},   // double-clicked
      {RunMode::kFailedDialogue, false, 2, false},  // from a console
      {RunMode::kFailedDialogue, false, 0, false},
  };
  // Afterwards, the real count reported on this system must not make a command-line run wait.
  for (const Case& c : cases) {
    EXPECT_EQ(c.waits,
              waits_for_key_at_end(c.mode, c.no_wait, c.console_processes))
        << static_cast<int>(c.mode) << " " << c.no_wait << " "
        << c.console_processes;
  }
  // Here no console is shared with the starting shell the Windows way.
  EXPECT_FALSE(waits_for_key_at_end(RunMode::kCommandLine, false,
                                    console_process_count()));
}

}  // namespace
}  // namespace varnex
