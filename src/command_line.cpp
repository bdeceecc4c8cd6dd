/*
 * Turns the program's arguments into a CommandLine, or into a usage error message.
 * parse_command_line walks the words in order. It resolves long options through match_long_option
 * over kLongNames and short ones through find_short, both backed by the kOptions table. It hands
 * each option to apply, which stores its effect. The first error ends the parse. expand_wildcards
 * is a separate step over the exports: it lists a folder and keeps the files that matches_wildcard
 * accepts, comparing case-folded code points and sorting by folded name.
 */
#include "command_line.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>

#include "console.hpp"
#include "file_system.hpp"
#include "unicode_text.hpp"
#include "utf8_path.hpp"

#ifndef VARNEX_VERSION
#error "VARNEX_VERSION comes from the project version in CMakeLists.txt"
#endif

namespace varnex {

namespace {

constexpr std::string_view kUsage =
    "Usage: Varnex_data [OPTIONS] EXPORT...\n"
    "Converts recorder exports into one time/value file per channel and "
    "record,\n"
    "with each export's RMS, peak and log files beside them.\n"
    "Started without arguments, it runs a dialogue of five questions instead.\n"
    "An EXPORT may be a folder: the exports in it are converted.\n"
    "\n"
    "Options (a long option may be shortened to any unique beginning):\n"
    "  -p, --prefix PREFIX    output prefix (one export only), as typed: "
    "relative\n"
    "                         to the current folder, or to DIR when -o is "
    "given\n"
    "  -o, --output-dir DIR   folder for every output file, created if missing "
    "(its\n"
    "                         parent must exist); default: each export's own "
    "folder,\n"
    "                         the prefix being its name without its last "
    "extension\n"
    "  -r, --recursive        also the exports in a folder's subfolders, "
    "mirrored\n"
    "                         under DIR (links to folders are not followed)\n"
    "  -t, --type TYPE        accel or strain (default: accel)\n"
    "  -c, --convert          m/sec^2 to G (accel) or strain to microstrain\n"
    "  -m, --mean-removal     subtract each record's mean from its values\n"
    "  -j, --jobs N           exports converted at the same time, at most "
    "the\n"
    "                         number of processors (the default)\n"
    "  -n, --dry-run          list each export, its output prefix and how "
    "many\n"
    "                         earlier files a run would remove; convert "
    "nothing\n"
    "      --summary FILE     one CSV table of every record written in the "
    "batch\n"
    "      --plot             also draw each record as "
    "<prefix>_<block>.<event>.svg\n"
    "                         and the export's rms and peak as "
    "<prefix>_summary.svg\n"
    "  -q, --quiet            no per-export line and no progress line, only "
    "errors\n"
    "      --no-wait          never wait for a key at the end (on Windows, a "
    "window\n"
    "                         opened for the program alone waits, as when "
    "exports\n"
    "                         are dropped onto its icon)\n"
    "  -h, --help             this text (also /? on Windows)\n"
    "      --version          the version\n"
    "  -                      as the EXPORT: read standard input (needs -p)\n"
    "\n"
    "Exit status:\n"
    "  0      every export was converted whole\n"
    "  2      a usage error, a batch refused, or not one export could be "
    "started\n"
    "  3      less than complete: each shortfall has a line on standard error\n"
    "  128+n  ended by signal n (Ctrl-C: 130; on Windows 0xC000013A instead)\n"
    "The dialogue ends with 1 after a normal run.\n"
    "\n"
    "Examples:\n"
    "  Varnex_data -c -m -o converted run1.txt run2.txt\n"
    "  Varnex_data -r -o out --summary out/summary.csv campaign\n";

// The #error above stops the build when VARNEX_VERSION is undefined; the macro has to expand to a
// string literal for this concatenation to compile.
constexpr std::string_view kVersion = "Varnex_data " VARNEX_VERSION "\n";

// What apply switches on; each row of kOptions carries one of these.
enum class Option {
  kPrefix,
  kOutputDir,
  kNoWait,
  kType,
  kConvert,
  kMeanRemoval,
  kJobs,
  kQuiet,
  kPlot,
  kRecursive,
  kDryRun,
  kSummary,
  kHelp,
  kShowVersion
};

// takes_value decides where the parser finds the option's value: after "=", in the rest of a
// bundled short word, or in the next argument.
struct OptionEntry {
  Option option;
  char short_name;  // '\0' when the option has none
  std::string_view long_name;
  bool takes_value;
};

// A long option's index from match_long_option indexes this array directly, and ambiguity messages
// name candidates in this order. No short name appears twice, so find_short's first hit is the
// only one.
constexpr OptionEntry kOptions[] = {
    {Option::kPrefix, 'p', "prefix", true},
    {Option::kOutputDir, 'o', "output-dir", true},
    {Option::kNoWait, '\0', "no-wait", false},
    {Option::kType, 't', "type", true},
    {Option::kConvert, 'c', "convert", false},
    {Option::kMeanRemoval, 'm', "mean-removal", false},
    {Option::kJobs, 'j', "jobs", true},
    {Option::kQuiet, 'q', "quiet", false},
    {Option::kPlot, '\0', "plot", false},
    {Option::kRecursive, 'r', "recursive", false},
    {Option::kDryRun, 'n', "dry-run", false},
    {Option::kSummary, '\0', "summary", true},
    {Option::kHelp, 'h', "help", false},
    {Option::kShowVersion, '\0', "version", false},
};

// The names of kOptions' long options, in its order.
constexpr auto kLongNames = [] {
  // The size equals kOptions' count, so an index into these names is an index into kOptions.
  std::array<std::string_view, std::size(kOptions)> names{};
  for (std::size_t k = 0; k < names.size(); ++k)
    names[k] = kOptions[k].long_name;
  return names;
}();

// Linear scan; the '\0' test keeps a NUL character in an argument from matching an option that has
// no short name. Unknown letters give nullptr.
const OptionEntry* find_short(char name) {
  for (const OptionEntry& entry : kOptions)
    if (entry.short_name != '\0' && entry.short_name == name) return &entry;
  return nullptr;
}

// Stores one option's effect; returns a usage error or "". `shown` is the
// option as the user wrote it, for the message.
std::string apply(CommandLine& line, const OptionEntry& entry,
                  std::string_view shown, std::string_view value) {
  // Each case only assigns, so a repeated option keeps its last value and a repeated flag changes
  // nothing.
  switch (entry.option) {
    case Option::kPrefix:
    case Option::kOutputDir:
    case Option::kSummary:
      // Empty is refused because an empty string in CommandLine means "not given"; "--prefix="
      // would otherwise be silently ignored.
      if (value.empty())
        return "option " + std::string(shown) + " needs a non-empty value";
      (entry.option == Option::kPrefix      ? line.prefix
       : entry.option == Option::kOutputDir ? line.output_dir
                                            : line.summary_file) = value;
      return {};
    case Option::kType:
      // Only these exact lowercase words are accepted; "Accel" is an error.
      if (value == "accel") {
        line.type = RecordType::kAccel;
      } else if (value == "strain") {
        line.type = RecordType::kStrain;
      } else {
        return "option " + std::string(shown) + " takes accel or strain, not " +
               in_quotes(value);
      }
      return {};
    case Option::kJobs: {
      // from_chars rejects an empty value, a leading '+' or space, and a value too large for
      // unsigned. The stop check catches trailing text, as in "4x". Zero is refused because jobs 0
      // means "one per processor".
      unsigned jobs = 0;
      const char* end = value.data() + value.size();
      const auto [stop, error] = std::from_chars(value.data(), end, jobs);
      if (error != std::errc() || stop != end || jobs == 0) {
        return "option " + std::string(shown) +
               " takes a whole number of exports from 1 up, not " +
               in_quotes(value);
      }
      line.jobs = jobs;
      return {};
    }
    case Option::kNoWait:
      line.no_wait = true;
      return {};
    case Option::kConvert:
      line.convert = true;
      return {};
    case Option::kMeanRemoval:
      line.mean_removal = true;
      return {};
    case Option::kQuiet:
      line.quiet = true;
      return {};
    case Option::kPlot:
      line.plot = true;
      return {};
    case Option::kRecursive:
      line.recursive = true;
      return {};
    case Option::kDryRun:
      line.dry_run = true;
      return {};
    case Option::kHelp:
      line.help = true;
      return {};
    case Option::kShowVersion:
      line.version = true;
      return {};
  }
  // Every enumerator's case returns, so this is reached only for a value outside the enumeration.
  return {};
}

}  // namespace

// An exact name returns at once, even if it also begins a longer name. An empty name counts no
// candidates and yields "unknown option --". Example: "mean" begins only "mean-removal" and
// returns 5.
std::size_t match_long_option(std::string_view name,
                              std::span<const std::string_view> names,
                              std::string& error) {
  std::size_t found = kNoOption;
  std::size_t candidates = 0;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (names[k] == name) return k;
    if (!name.empty() && names[k].starts_with(name)) {
      found = k;
      ++candidates;
    }
  }
  if (candidates == 1) return found;
  // With no candidate, the error names the option exactly as typed.
  if (candidates == 0) {
    error = "unknown option --" + std::string(name);
    return kNoOption;
  }
  error = "option --" + std::string(name) + " is ambiguous: it could be ";
  std::size_t named = 0;
  // Example: "p" begins "prefix" and "plot", giving "…it could be --prefix or --plot". With three
  // candidates, commas come first and " or " goes before the last.
  for (const std::string_view candidate : names) {
    if (!candidate.starts_with(name)) continue;
    if (named > 0) error += named + 1 == candidates ? " or " : ", ";
    error.append("--").append(candidate);
    ++named;
  }
  return kNoOption;
}

ParsedCommandLine parse_command_line(const std::vector<std::string_view>& args,
                                     bool slash_help) {
  // fail returns parsed with the options read so far and the message; callers check ok() first.
  ParsedCommandLine parsed;
  CommandLine& line = parsed.command_line;
  auto fail = [&parsed](std::string message) {
    parsed.usage_error = std::move(message);
    return parsed;
  };
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // "/?" counts as help only before "--"; after it, "/?" is an export.
    if (slash_help && !options_ended && arg == "/?") {
      line.help = true;
      continue;
    }
    // A lone "-" is an export too: standard input.
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      line.exports.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg[1] == '-') {
      // The name runs from after "--" to the first '=': "--out=dir" gives name "out" (output-dir)
      // and value "dir". A value may itself contain '='.
      const std::size_t equals = arg.find('=');
      const std::string_view name = arg.substr(
          2, equals == std::string_view::npos ? std::string_view::npos
                                              : equals - 2);
      std::string unmatched;
      const std::size_t index = match_long_option(name, kLongNames, unmatched);
      if (index == kNoOption) return fail(std::move(unmatched));
      const OptionEntry* entry = &kOptions[index];
      // Named in full in messages, however much of it was typed.
      const std::string shown = "--" + std::string(entry->long_name);
      std::string_view value;
      if (equals != std::string_view::npos) {
        if (!entry->takes_value)
          return fail("option " + shown + " takes no value");
        value = arg.substr(equals + 1);
      } else if (entry->takes_value) {
        // The next word is taken whatever it looks like, so "--prefix -x" sets the prefix "-x".
        if (i + 1 == args.size())
          return fail("option " + shown + " needs a value");
        value = args[++i];
      }
      std::string error = apply(line, *entry, shown, value);
      if (!error.empty()) return fail(std::move(error));
      continue;
    }
    // Bundled short options: flags up to the first option that takes a
    // value, which takes the rest of the word or else the next argument.
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const std::string shown = std::string("-") + arg[k];
      const OptionEntry* entry = find_short(arg[k]);
      if (entry == nullptr) return fail("unknown option " + shown);
      std::string_view value;
      if (entry->takes_value) {
        if (k + 1 < arg.size()) {
          value = arg.substr(k + 1);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          return fail("option " + shown + " needs a value");
        }
        // Ends the inner loop, so the rest of the word is not read again as flags.
        k = arg.size();
      }
      std::string error = apply(line, *entry, shown, value);
      if (!error.empty()) return fail(std::move(error));
    }
  }
  // Help and version skip the export checks, so "-h" alone is valid. An error found earlier in the
  // loop has already returned.
  if (line.help || line.version) return parsed;
  if (line.exports.empty()) return fail("no export given");
  // Standard input has no name to take the outputs' names from.
  if (line.prefix.empty() && std::find(line.exports.begin(), line.exports.end(),
                                       "-") != line.exports.end())
    return fail("the export - (standard input) needs --prefix PREFIX");
  // The message counts the words given, e.g. "2 exports were given". A folder or pattern counts as
  // one here.
  if (!line.prefix.empty() && line.exports.size() > 1) {
    return fail("option --prefix names the outputs of one export, but " +
                std::to_string(line.exports.size()) + " exports were given");
  }
  return parsed;
}

// Skips argv[0], the program's name. The views are used only during the call, because CommandLine
// stores its values in its own strings.
ParsedCommandLine parse_command_line(int argc, const char* const* argv,
                                     bool slash_help) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return parse_command_line(args, slash_help);
}

namespace {

// The characters of `name`, folded as the file system folds case.
std::u32string folded_characters(std::string_view name) {
  // Decoding the folded name one code point at a time lets "?" stand for one character, not one
  // byte of a multi-byte UTF-8 character.
  const std::string folded = fold_name_case(name);
  std::u32string characters;
  for (std::string_view rest = folded; !rest.empty();)
    characters.push_back(take_code_point(rest));
  return characters;
}

}  // namespace

bool matches_wildcard(std::string_view pattern_text,
                      std::string_view name_text) {
  const std::u32string pattern = folded_characters(pattern_text);
  const std::u32string name = folded_characters(name_text);
  // The classic greedy match with one point to come back to: the last "*"
  // and where in the name it began to match.
  std::size_t p = 0, n = 0;
  std::size_t star = std::u32string::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == U'*') {
      star = p++;
      star_n = n;
    } else if (star != std::u32string::npos) {
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

bool less_ignoring_case(std::string_view a, std::string_view b) {
  const std::string fa = fold_name_case(a);
  const std::string fb = fold_name_case(b);
  // Falling back to bytes keeps the order strict: names that fold alike still get one fixed order,
  // since 'A' sorts before 'a'.
  if (fa != fb) return fa < fb;
  return a < b;
}

std::vector<ExpandedExport> expand_wildcards(
    const std::vector<std::string>& exports) {
  namespace fs = std::filesystem;
  std::vector<ExpandedExport> expanded;
  for (const std::string& arg : exports) {
    const fs::path path = path_of(arg);
    const std::string last = name_of(path.filename());
    // Only the last part is checked for "*" and "?"; wildcards in folder parts are passed on as
    // typed.
    if (last.find_first_of("*?") == std::string::npos) {
      expanded.push_back({arg, true});
      continue;
    }
    const fs::path folder = path.parent_path();
    std::vector<FolderEntry> entries;
    list_folder(folder.empty() ? std::string(".") : name_of(folder), entries);
    // Each name with its folded form, the key it is sorted by.
    std::vector<std::pair<std::string, std::string>> names;
    for (FolderEntry& entry : entries) {
      // Folders are skipped even when their names match.
      if (!entry.folder && matches_wildcard(last, entry.name))
        names.emplace_back(fold_name_case(entry.name), std::move(entry.name));
    }
    if (names.empty()) {
      // A pattern that matches nothing stays as typed, marked unmatched.
      expanded.push_back({arg, false});
      continue;
    }
    // Pairs sort by folded name, then by original bytes, which is the same order as
    // less_ignoring_case.
    std::sort(names.begin(), names.end());
    for (const auto& [folded, name] : names)
      expanded.push_back({name_of(folder / path_of(name)), true});
  }
  return expanded;
}

std::string_view usage_text() { return kUsage; }

std::string_view version_text() { return kVersion; }

// Example: "no export given" becomes a line naming the program and the reason, then a line
// pointing to --help.
std::string usage_error_text(std::string_view usage_error) {
  return "Varnex_data: " + std::string(usage_error) +
         "\nTry 'Varnex_data --help' for the options.\n";
}

}  // namespace varnex
