#include "export_folders.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "command_line.hpp"
#include "console.hpp"
#include "record_scanner.hpp"
#include "utf8_path.hpp"

namespace varnex {

namespace fs = std::filesystem;

bool holds_export_head(InputFile& input) {
  // The scanner's sections, Seeking and Header, as far as a record's head.
  bool in_header = false;
  bool counted = false;
  std::string_view line;
  while (input.offset() < kExportHeadBytes && input.read_line_text(line)) {
    if (!in_header) {
      in_header = is_event_line(line);
      counted = false;
      continue;
    }
    if (is_count_line(line)) counted = true;
    if (is_event_line(line)) {
      counted = false;
    } else if (is_column_header_line(line)) {
      if (counted) return true;
      in_header = false;
    }
  }
  return false;
}

namespace {

struct Walk {
  bool recursive;
  fs::path output_dir;  // empty: outputs beside each export
  InputFile input;      // one buffer for every file looked at
  FolderExports& found;
};

// Folders are listed with list_folder and looked at with the throwing
// forms of the standard library's calls: its folder iterator and the forms
// that take an error_code are noexcept, so memory running out inside them
// would end the process instead of being reported.
void walk(Walk& walk_state, const fs::path& folder, const fs::path& relative) {
  std::vector<FolderEntry> entries;
  const int list_error = list_folder(name_of(folder), entries);
  if (list_error != 0) {
    report_file_error(name_of(folder), list_error);
    walk_state.found.complete = false;
    return;
  }
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) {
              return less_ignoring_case(a.name, b.name);
            });
  for (const FolderEntry& listed : entries) {
    const fs::path name = path_of(listed.name);
    const fs::path entry = folder / name;
    const std::string path = name_of(entry);
    fs::file_status own, target;
    try {
      own = fs::symlink_status(entry);
      target = fs::is_symlink(own) ? fs::status(entry) : own;
    } catch (const fs::filesystem_error& e) {
      // A dangling link has a status (not found); this is another failure.
      report_about(path, "cannot be looked at: " + e.code().message());
      walk_state.found.complete = false;
      continue;
    }
    if (fs::is_directory(own)) {
      if (walk_state.recursive) walk(walk_state, entry, relative / name);
      continue;
    }
    if (fs::is_directory(target)) continue;  // a link to a folder
    if (!fs::is_regular_file(target)) {
      // A dangling link, a pipe, a device: never opened, which might wait.
      ++walk_state.found.skipped;
      continue;
    }
    const int err = walk_state.input.open(path);
    if (err != 0) {
      report_file_error(path, err);
      walk_state.found.complete = false;
      continue;
    }
    const bool is_export = holds_export_head(walk_state.input);
    if (walk_state.input.error() != 0) {
      report_file_error(path, walk_state.input.error());
      walk_state.found.complete = false;
      continue;
    }
    if (!is_export) {
      ++walk_state.found.skipped;
      continue;
    }
    std::string prefix = walk_state.output_dir.empty()
                             ? output_prefix(path, {}, {})
                             : name_of((walk_state.output_dir / relative / name)
                                           .replace_extension());
    walk_state.found.exports.push_back({path, std::move(prefix)});
  }
}

}  // namespace

std::size_t list_folder_exports(const std::string& folder, bool recursive,
                                const std::string& output_dir,
                                FolderExports& found) {
  const std::size_t before = found.exports.size();
  // The folder's own name, also for "." or "day1/": its absolute, normal
  // path without a trailing separator ends in it.
  std::error_code ec;
  fs::path whole = fs::absolute(path_of(folder), ec).lexically_normal();
  if (!whole.has_filename()) whole = whole.parent_path();
  Walk walk_state{recursive, path_of(output_dir), InputFile(), found};
  walk(walk_state, path_of(folder), whole.filename());
  return found.exports.size() - before;
}

}  // namespace varnex
