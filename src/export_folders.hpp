// Folders given as exports: the exports in them, found by their content,
// and where their outputs go. Everything else in a folder (the program's
// own outputs, other files) is skipped and counted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input_file.hpp"
#include "output_names.hpp"

namespace varnex {

// Bytes at the head of a file in which an export shows what it is.
inline constexpr std::uint64_t kExportHeadBytes = std::uint64_t{1} << 16;

// Whether the lines that begin in the first kExportHeadBytes of `input`
// (just opened) hold a record's head as the scanner finds it: an event
// line, then a sample-count line, then a column-header line, with no other
// event line between. Lines are taken as the scanner takes them.
bool holds_export_head(InputFile& input);

struct FolderExports {
  std::vector<BatchExport> exports;  // in listing order
  std::uint64_t skipped = 0;         // files that are not exports
  // False when a folder could not be listed or a file could not be read
  // (each said on standard error).
  bool complete = true;
};

// Appends the exports in `folder` (and with `recursive` in its subfolders;
// a symbolic link to a folder is not followed, one to a file is) to
// `found`, each folder's entries in case-ignoring order with a subfolder's
// exports at its place. Each export's prefix is beside it, or with an
// `output_dir` under that folder at the export's path relative to the
// parent of `folder`, so that the folder's own name is kept
// ("out" and "camp/day1/run1.txt" give "out/camp/day1/run1"). Returns how
// many exports it added.
std::size_t list_folder_exports(const std::string& folder, bool recursive,
                                const std::string& output_dir,
                                FolderExports& found);

}  // namespace varnex
