#include "output_names.hpp"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace varnex {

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

// The name compared for `path`: absolute and lexically normal, the folder
// resolved through the file system as far as it exists, the last name kept
// as given (a link there is a name of its own that an output would replace).
std::string compared_name(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(path), ec);
  if (ec) p = fs::path(path);
  p = p.lexically_normal();
  if (p.has_filename()) {
    fs::path folder = fs::weakly_canonical(p.parent_path(), ec);
    if (!ec) p = folder / p.filename();
  }
  return p.string();
}

// The name compared for an existing file, links resolved to the end; ""
// when it does not exist or cannot be resolved.
std::string resolved_name(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(fs::path(path), ec)) return {};
  const fs::path p = fs::weakly_canonical(fs::path(path), ec);
  return ec ? std::string() : p.string();
}

void fold_case(std::string& text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

std::string output_prefix(const std::string& export_name,
                          const std::string& prefix,
                          const std::string& output_dir) {
  if (!prefix.empty()) {
    return output_dir.empty() ? prefix
                              : (fs::path(output_dir) / fs::path(prefix)).string();
  }
  const fs::path name(export_name);
  if (output_dir.empty()) return fs::path(name).replace_extension().string();
  return (fs::path(output_dir) / name.filename().replace_extension()).string();
}

bool is_output_name(const std::string& path, const std::string& prefix) {
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
    return false;
  std::string_view rest = std::string_view(path).substr(prefix.size());
  if (rest == "_log.txt" || rest == "_rms.txt" || rest == "_peak.txt" ||
      rest == "_summary.svg")
    return true;
  if (rest.size() < 2 || rest[0] != '_') return false;
  rest.remove_prefix(1);
  if (rest.size() > 2 && (rest[0] == 'x' || rest[0] == 'y' || rest[0] == 'z') &&
      rest[1] == '_' && is_record_number(rest.substr(2), ""))
    return true;
  return is_record_number(rest, ".svg");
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
  for (const BatchExport& e : batch) {
    Names n{compared_name(e.name), resolved_name(e.name), compared_name(e.prefix)};
    if (case_insensitive) {
      fold_case(n.name);
      fold_case(n.resolved);
      fold_case(n.prefix);
    }
    names.push_back(std::move(n));
  }
  for (std::size_t i = 0; i < batch.size(); ++i) {
    for (std::size_t k = i + 1; k < batch.size(); ++k) {
      if (names[i].prefix == names[k].prefix) {
        return "exports " + quoted(batch[i].name) + " and " +
               quoted(batch[k].name) + " would write the same output files " +
               quoted(batch[i].prefix + "_*");
      }
    }
  }
  for (std::size_t i = 0; i < batch.size(); ++i) {
    for (std::size_t k = 0; k < batch.size(); ++k) {
      if (is_output_name(names[i].name, names[k].prefix) ||
          (!names[i].resolved.empty() &&
           is_output_name(names[i].resolved, names[k].prefix))) {
        return "export " + quoted(batch[i].name) + " is an output of " +
               (i == k ? std::string("itself") : quoted(batch[k].name)) +
               " in the same batch";
      }
    }
  }
  return {};
}

}  // namespace varnex
