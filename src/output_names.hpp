// Where a batch's outputs go, and the checks made on the whole batch before
// any export is converted: no two exports may write the same output names,
// and no export may be an output of the same batch (as when `*.txt` catches
// a previous run's `_log.txt`).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "output_storage.hpp"

namespace varnex {

// The files written once per export, named by these suffixes on its
// prefix: the log, RMS and peak files, and with --plot the summary page.
inline constexpr std::string_view kLogSuffix = "_log.txt";
inline constexpr std::string_view kRmsSuffix = "_rms.txt";
inline constexpr std::string_view kPeakSuffix = "_peak.txt";
inline constexpr std::string_view kSummaryPictureSuffix = "_summary.svg";

// Appends "<block>.<event>", the record's part of its file names, minus
// signs kept.
void append_record_number(std::string& name, std::int32_t block_number,
                          std::int32_t event_number);

// The output prefix of one export:
//  - by default the export's own folder and its name without its last
//    extension ("data/run1.txt" gives "data/run1");
//  - with an output folder, that folder and the name without its last
//    extension ("out" and "data/run1.txt" give "out/run1");
//  - with a prefix, the prefix as typed, inside the output folder when one
//    is given.
// `prefix` and `output_dir` are empty when not given.
std::string output_prefix(const std::string& export_name,
                          const std::string& prefix,
                          const std::string& output_dir);

struct BatchExport {
  std::string name;    // as given
  std::string prefix;  // from output_prefix
  // A wildcard pattern that matched no file: reported as a file that does
  // not exist, and never opened.
  bool no_match = false;
  bool standard_input = false;  // "-": read from standard input
};

// Returns "" or the usage error that names both exports concerned. Paths
// are compared made absolute and lexically normal, with the folders that
// exist resolved through the file system; without regard to ASCII case
// when `case_insensitive` (the file system of the Windows build).
std::string check_batch(const std::vector<BatchExport>& batch,
                        bool case_insensitive);

// Whether `path` is one of the names written on `prefix`: "_log.txt",
// "_rms.txt", "_peak.txt", "_summary.svg", a channel file "_x_<m>.<n>"
// (also y and z), or a record picture "_<m>.<n>.svg", where m and n are
// integers with an optional sign. Both are compared as given.
bool is_output_name(const std::string& path, const std::string& prefix);

// Whether the file name `name` (without its folder) is one that a run on a
// prefix whose last part is `stem` writes per record, or its summary page:
// "<stem>_x_<m>.<n>" (also y and z), "<stem>_<m>.<n>.svg" or
// "<stem>_summary.svg", with m and n as the program writes them (decimal
// digits without leading zeros, a minus sign only before a number other than
// 0, within 32 bits). The summary files are not among them: a run empties
// those instead.
bool is_earlier_output_name(std::string_view name, std::string_view stem);

// The files of those forms on `prefix` that an earlier run left in the
// prefix's folder, sorted by name: names of ordinary files (themselves, or
// symbolic links to them, which are what goes), none that is or leads to
// one of `inputs`. A folder that cannot be listed holds none.
std::vector<std::string> earlier_outputs(const std::string& prefix,
                                         const InputIdentities& inputs);

// Returns "" or the usage error for a summary table named `table` that is
// an export of the batch or one of the names an export writes, compared as
// check_batch compares them.
std::string check_summary_table(const std::string& table,
                                const std::vector<BatchExport>& batch,
                                bool case_insensitive);

}  // namespace varnex
