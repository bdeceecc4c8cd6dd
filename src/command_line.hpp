// The command line: `Varnex_data [OPTIONS] EXPORT...` read into a record,
// or a usage error in words the user can act on. Started without
// arguments, the program runs the dialogue instead and never comes here.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnex {

enum class RecordType { kAccel, kStrain };

struct CommandLine {
  std::vector<std::string> exports;  // as given, in order
  std::string prefix;                // -p; empty when not given
  std::string output_dir;            // -o; empty when not given
  bool no_wait = false;
  RecordType type = RecordType::kAccel;
  bool convert = false;
  bool mean_removal = false;
  unsigned jobs = 0;  // -j; 0 when not given: one per processor
  bool quiet = false;
  bool plot = false;         // --plot: a picture per record and a summary page
  bool recursive = false;    // -r: a folder's subfolders too
  bool dry_run = false;      // -n: list what a run would do, convert nothing
  std::string summary_file;  // --summary; empty when not given
  bool help = false;
  bool version = false;

  bool operator==(const CommandLine&) const = default;
};

// Either a command line or why it cannot be used.
struct ParsedCommandLine {
  CommandLine command_line;
  std::string usage_error;  // empty when the command line is usable
  bool ok() const noexcept { return usage_error.empty(); }
};

// Reads the arguments after the program name. Options follow the usual
// conventions: `--opt=value` and `--opt value`, short options bundled
// (`-cm`, `-j4`, `-mj 4`), `--` ends the options, and an option may come
// after an export. A long option may be shortened to any beginning that no
// other long option shares (`--mean` for `--mean-removal`), as getopt_long
// allows; a whole name always wins. A lone "-" is the export read from
// standard input, which needs --prefix. With --help (-h; with `slash_help`,
// as on Windows, also
// /?) or --version no export is needed.
ParsedCommandLine parse_command_line(const std::vector<std::string_view>& args,
                                     bool slash_help = false);
ParsedCommandLine parse_command_line(int argc, const char* const* argv,
                                     bool slash_help = false);

// The long option that `name` (typed after "--", without any "=value")
// stands for among `names`: the one equal to it, else the only one it
// begins, as getopt_long matches. Returns its index, or kNoOption with
// `error` set: unknown, or ambiguous with every candidate named in order.
inline constexpr std::size_t kNoOption = static_cast<std::size_t>(-1);
std::size_t match_long_option(std::string_view name,
                              std::span<const std::string_view> names,
                              std::string& error);

// Whether `name` matches `pattern`, as Windows' dir matches the last part
// of a path: "*" any run of characters, "?" any one, letters without regard
// to case as the file system compares names (fold_name_case).
bool matches_wildcard(std::string_view pattern, std::string_view name);

// The order in which the program lists the files of a folder: by name
// without regard to case as the file system compares names
// (fold_name_case), names equal so ordered by their bytes.
bool less_ignoring_case(std::string_view a, std::string_view b);

// An export argument after wildcard expansion: a file it names, or a
// pattern that matched none (`matched` false), which is then handled as a
// file that does not exist.
struct ExpandedExport {
  std::string name;
  bool matched = true;
};

// Expands "*" and "?" in the last part of each argument into the files (not
// folders) of its folder that match, sorted without regard to case; an
// argument without them stays as it is. Windows programs expand their own
// arguments (the shell hands "*.txt" over as it is); POSIX shells expand
// for the program.
std::vector<ExpandedExport> expand_wildcards(
    const std::vector<std::string>& exports);

// The --help text and the --version line, each ending in a line feed.
std::string_view usage_text();
std::string_view version_text();

// A usage error as printed on standard error: the reason, then where to
// look for help.
std::string usage_error_text(std::string_view usage_error);

}  // namespace varnex
