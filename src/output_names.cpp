#include "output_names.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "console.hpp"
#include "file_system.hpp"
#include "number_format.hpp"
#include "utf8_path.hpp"

namespace varnex {

void append_record_number(std::string& name, std::int32_t block_number,
                          std::int32_t event_number) {
  char text[kMaxLongChars];
  name.append(text, format_long(text, block_number));
  name += '.';
  name.append(text, format_long(text, event_number));
}

namespace fs = std::filesystem;

namespace {

// Takes an optionally signed run of digits from the front of `text`.
bool take_integer(std::string_view& text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t digits_start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == digits_start) return false;
  text.remove_prefix(i);
  return true;
}

// "<m>.<n>" followed by exactly `tail`.
bool is_record_number(std::string_view text, std::string_view tail) {
  if (!take_integer(text) || text.empty() || text.front() != '.') return false;
  text.remove_prefix(1);
  return take_integer(text) && text == tail;
}

// The prefixes that would write a file named `path`: at most one for each
// kind of output name, since a record number holds no '_'.
std::vector<std::string_view> prefixes_writing(std::string_view path) {
  std::vector<std::string_view> prefixes;
  for (std::string_view suffix :
       {kLogSuffix, kRmsSuffix, kPeakSuffix, kSummaryPictureSuffix}) {
    if (path.size() > suffix.size() && path.ends_with(suffix))
      prefixes.push_back(path.substr(0, path.size() - suffix.size()));
  }
  // "<prefix>_x_<m>.<n>"
  const std::size_t last = path.rfind('_');
  if (last != std::string_view::npos && last >= 2 && path[last - 2] == '_' &&
      (path[last - 1] == 'x' || path[last - 1] == 'y' ||
       path[last - 1] == 'z') &&
      is_record_number(path.substr(last + 1), "")) {
    prefixes.push_back(path.substr(0, last - 2));
  }
  // "<prefix>_<m>.<n>.svg"
  if (last != std::string_view::npos &&
      is_record_number(path.substr(last + 1), ".svg")) {
    prefixes.push_back(path.substr(0, last));
  }
  return prefixes;
}

// The name compared for `path`: absolute and lexically normal, the folder
// resolved through the file system as far as it exists, the last name kept
// as given (a link there is a name of its own that an output would replace).
std::string compared_name(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path_of(path), ec);
  if (ec) p = path_of(path);
  p = p.lexically_normal();
  if (p.has_filename()) {
    fs::path folder = fs::weakly_canonical(p.parent_path(), ec);
    if (!ec) p = folder / p.filename();
  }
  return name_of(p);
}

// The name compared for an existing file, links resolved to the end; ""
// when it does not exist or cannot be resolved.
std::string resolved_name(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(path_of(path), ec)) return {};
  const fs::path p = fs::weakly_canonical(path_of(path), ec);
  return ec ? std::string() : name_of(p);
}

void fold_case(std::string& text) { text = fold_name_case(text); }

}  // namespace

std::string output_prefix(const std::string& export_name,
                          const std::string& prefix,
                          const std::string& output_dir) {
  if (!prefix.empty()) {
    return output_dir.empty() ? prefix
                              : name_of(path_of(output_dir) / path_of(prefix));
  }
  const fs::path name = path_of(export_name);
  if (output_dir.empty()) return name_of(fs::path(name).replace_extension());
  return name_of(path_of(output_dir) / name.filename().replace_extension());
}

namespace {

// Takes a number written as format_long writes an int32_t from the front
// of `text`.
bool take_written_number(std::string_view& text) {
  std::size_t i = text.starts_with('-') ? 1 : 0;
  const std::size_t digits_start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  const std::size_t digits = i - digits_start;
  if (digits == 0 || digits > 10) return false;
  if (text[digits_start] == '0' && (digits > 1 || digits_start == 1))
    return false;  // a leading zero, or "-0"
  long long value = 0;
  std::from_chars(text.data(), text.data() + i, value);
  if (value < INT32_MIN || value > INT32_MAX) return false;
  text.remove_prefix(i);
  return true;
}

// "<m>.<n>" as the program writes them, followed by exactly `tail`.
bool is_written_record_number(std::string_view text, std::string_view tail) {
  if (!take_written_number(text) || !text.starts_with('.')) return false;
  text.remove_prefix(1);
  return take_written_number(text) && text == tail;
}

}  // namespace

bool is_earlier_output_name(std::string_view name, std::string_view stem) {
  if (!name.starts_with(stem) || name.size() <= stem.size() ||
      name[stem.size()] != '_')
    return false;
  const std::string_view rest = name.substr(stem.size() + 1);
  if (rest == kSummaryPictureSuffix.substr(1)) return true;
  if (rest.size() > 2 && (rest[0] == 'x' || rest[0] == 'y' || rest[0] == 'z') &&
      rest[1] == '_' && is_written_record_number(rest.substr(2), ""))
    return true;
  return is_written_record_number(rest, ".svg");
}

std::vector<std::string> earlier_outputs(const std::string& prefix,
                                         const InputIdentities& inputs) {
  const fs::path whole = path_of(prefix);
  const fs::path folder = whole.parent_path();
  const std::string stem = name_of(whole.filename());
  std::vector<FolderEntry> entries;
  list_folder(folder.empty() ? std::string(".") : name_of(folder), entries);
  std::vector<std::string> found;
  for (FolderEntry& entry : entries) {
    std::string& name = entry.name;
    if (!is_earlier_output_name(name, stem)) continue;
    std::string path =
        folder.empty() ? std::move(name) : name_of(folder / path_of(name));
    // Only an ordinary file, by its name or through a link, that is no
    // input: a folder, a device or pipe a link leads to (written as it
    // is, never emptied) and a dangling link are no earlier run's file.
    FileIdentity identity;
    if (identify_path(path, identity) != 0 || !identity.regular ||
        inputs.include(identity))
      continue;
    found.push_back(std::move(path));
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string check_summary_table(const std::string& table,
                                const std::vector<BatchExport>& batch,
                                bool case_insensitive) {
  const auto compared = [case_insensitive](const std::string& path) {
    std::string name = compared_name(path);
    if (case_insensitive) fold_case(name);
    return name;
  };
  std::string name = compared(table);
  std::string resolved = resolved_name(table);
  if (case_insensitive) fold_case(resolved);
  for (const BatchExport& e : batch) {
    if (name == compared(e.name)) {
      return "the summary table " + in_quotes(table) + " is the export " +
             in_quotes(e.name);
    }
    const std::string prefix = compared(e.prefix);
    for (const std::string* n : {&name, &resolved}) {
      for (std::string_view candidate : prefixes_writing(*n)) {
        if (candidate != prefix) continue;
        return "the summary table " + in_quotes(table) +
               " would be an output of " + in_quotes(e.name);
      }
    }
  }
  return {};
}

bool is_output_name(const std::string& path, const std::string& prefix) {
  for (std::string_view candidate : prefixes_writing(path))
    if (candidate == prefix) return true;
  return false;
}

std::string check_batch(const std::vector<BatchExport>& batch,
                        bool case_insensitive) {
  struct Names {
    std::string name;      // the export, its folder resolved
    std::string resolved;  // the export, links resolved to the end, or ""
    std::string prefix;
  };
  std::vector<Names> names;
  names.reserve(batch.size());
  // Each prefix with the export it belongs to: a batch of thousands is
  // checked in one pass instead of pair by pair.
  std::unordered_map<std::string_view, std::size_t> owner;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    Names n{compared_name(batch[i].name), resolved_name(batch[i].name),
            compared_name(batch[i].prefix)};
    if (case_insensitive) {
      fold_case(n.name);
      fold_case(n.resolved);
      fold_case(n.prefix);
    }
    names.push_back(std::move(n));
  }
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const auto [at, added] = owner.emplace(names[i].prefix, i);
    if (!added) {
      return "exports " + in_quotes(batch[at->second].name) + " and " +
             in_quotes(batch[i].name) + " would write the same output files " +
             in_quotes(batch[at->second].prefix + "_*");
    }
  }
  for (std::size_t i = 0; i < batch.size(); ++i) {
    for (const std::string* name : {&names[i].name, &names[i].resolved}) {
      for (std::string_view candidate : prefixes_writing(*name)) {
        const auto found = owner.find(candidate);
        if (found == owner.end()) continue;
        const std::size_t k = found->second;
        return "export " + in_quotes(batch[i].name) + " is an output of " +
               (i == k ? std::string("itself") : in_quotes(batch[k].name)) +
               " in the same batch";
      }
    }
  }
  return {};
}

}  // namespace varnex
