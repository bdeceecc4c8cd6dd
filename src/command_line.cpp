#include "command_line.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "console.hpp"

#ifndef VARNEX_VERSION
#error "VARNEX_VERSION comes from the project version in CMakeLists.txt"
#endif

namespace varnex {

namespace {

constexpr std::string_view kUsage =
    "Varnex_data [OPTIONS] EXPORT...\n"
    "  EXPORT: a file, a folder of exports, or - for standard input (with -p)\n"
    "  -p, --prefix PREFIX    output prefix (one export only), as typed: "
    "relative to the\n"
    "                         current folder, or to DIR when -o is given\n"
    "  -o, --output-dir DIR   folder for every output file, created if missing "
    "(its parent\n"
    "                         must exist); default: each export's own folder, "
    "the prefix\n"
    "                         being the export's name without its last "
    "extension\n"
    "      --no-wait          never wait for a key (see Windows below)\n"
    "  -t, --type accel|strain        (default: accel)\n"
    "  -c, --convert          m/sec^2 to G (accel) or strain to microstrain\n"
    "  -m, --mean-removal\n"
    "  -j, --jobs N           exports converted at the same time (default: the "
    "number of processors)\n"
    "  -q, --quiet            no per-export line, only errors\n"
    "  -r, --recursive        also the exports in a folder's subfolders\n"
    "  -n, --dry-run          list the exports and the files a run would "
    "remove\n"
    "      --summary FILE     one CSV table of every record of the batch\n"
    "      --plot             also draw each record as "
    "<prefix>_<block>.<event>.svg and\n"
    "                         the export's rms and peak as "
    "<prefix>_summary.svg\n"
    "  -h, --help             this text (also /? on Windows)\n"
    "      --version\n";

constexpr std::string_view kVersion = "Varnex_data " VARNEX_VERSION "\n";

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

struct OptionEntry {
  Option option;
  char short_name;  // '\0' when the option has none
  std::string_view long_name;
  bool takes_value;
};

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

const OptionEntry* find_long(std::string_view name) {
  for (const OptionEntry& entry : kOptions)
    if (entry.long_name == name) return &entry;
  return nullptr;
}

const OptionEntry* find_short(char name) {
  for (const OptionEntry& entry : kOptions)
    if (entry.short_name != '\0' && entry.short_name == name) return &entry;
  return nullptr;
}

// Stores one option's effect; returns a usage error or "". `shown` is the
// option as the user wrote it, for the message.
std::string apply(CommandLine& line, const OptionEntry& entry,
                  std::string_view shown, std::string_view value) {
  switch (entry.option) {
    case Option::kPrefix:
    case Option::kOutputDir:
    case Option::kSummary:
      if (value.empty())
        return "option " + std::string(shown) + " needs a non-empty value";
      (entry.option == Option::kPrefix      ? line.prefix
       : entry.option == Option::kOutputDir ? line.output_dir
                                            : line.summary_file) = value;
      return {};
    case Option::kType:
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
  return {};
}

}  // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string_view>& args,
                                     bool slash_help) {
  ParsedCommandLine parsed;
  CommandLine& line = parsed.command_line;
  auto fail = [&parsed](std::string message) {
    parsed.usage_error = std::move(message);
    return parsed;
  };
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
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
      const std::size_t equals = arg.find('=');
      const std::string_view name = arg.substr(
          2, equals == std::string_view::npos ? std::string_view::npos
                                              : equals - 2);
      const std::string shown = "--" + std::string(name);
      const OptionEntry* entry = find_long(name);
      if (entry == nullptr) return fail("unknown option " + shown);
      std::string_view value;
      if (equals != std::string_view::npos) {
        if (!entry->takes_value)
          return fail("option " + shown + " takes no value");
        value = arg.substr(equals + 1);
      } else if (entry->takes_value) {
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
        k = arg.size();
      }
      std::string error = apply(line, *entry, shown, value);
      if (!error.empty()) return fail(std::move(error));
    }
  }
  if (line.help || line.version) return parsed;
  if (line.exports.empty()) return fail("no export given");
  // Standard input has no name to take the outputs' names from.
  if (line.prefix.empty() && std::find(line.exports.begin(), line.exports.end(),
                                       "-") != line.exports.end())
    return fail("the export - (standard input) needs --prefix PREFIX");
  if (!line.prefix.empty() && line.exports.size() > 1) {
    return fail("option --prefix names the outputs of one export, but " +
                std::to_string(line.exports.size()) + " exports were given");
  }
  return parsed;
}

ParsedCommandLine parse_command_line(int argc, const char* const* argv,
                                     bool slash_help) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return parse_command_line(args, slash_help);
}

bool matches_wildcard(std::string_view pattern, std::string_view name) {
  const auto fold = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  // The classic greedy match with one point to come back to: the last "*"
  // and where in the name it began to match.
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() &&
        (pattern[p] == '?' || fold(pattern[p]) == fold(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool less_ignoring_case(std::string_view a, std::string_view b) {
  const auto fold = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char fa = fold(a[i]), fb = fold(b[i]);
    if (fa != fb)
      return static_cast<unsigned char>(fa) < static_cast<unsigned char>(fb);
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

std::vector<ExpandedExport> expand_wildcards(
    const std::vector<std::string>& exports) {
  namespace fs = std::filesystem;
  std::vector<ExpandedExport> expanded;
  for (const std::string& arg : exports) {
    const fs::path path(arg);
    const std::string last = path.filename().string();
    if (last.find_first_of("*?") == std::string::npos) {
      expanded.push_back({arg, true});
      continue;
    }
    const fs::path folder = path.parent_path();
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec),
         end;
         !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (!it->is_directory(ec) && matches_wildcard(last, name))
        names.push_back(name);
    }
    if (names.empty()) {
      expanded.push_back({arg, false});
      continue;
    }
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) {
                return less_ignoring_case(a, b);
              });
    for (const std::string& name : names)
      expanded.push_back({(folder / name).string(), true});
  }
  return expanded;
}

std::string_view usage_text() { return kUsage; }

std::string_view version_text() { return kVersion; }

std::string usage_error_text(std::string_view usage_error) {
  return "Varnex_data: " + std::string(usage_error) +
         "\nTry 'Varnex_data --help' for the options.\n";
}

}  // namespace varnex
