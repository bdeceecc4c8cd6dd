// The summary table of a batch (--summary): one CSV row per record written,
// across every export, and one row for each export that wrote none or
// failed, so that the table hides no failure. RFC 4180 on every system:
// commas, CR LF line ends, fields quoted where they must be, UTF-8 without
// a byte-order mark, a header row; read as it is by spreadsheets and by
// pandas.read_csv.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "output_storage.hpp"

namespace varnex {

// A record's figures as its lines in the RMS and peak files give them.
struct RecordFigures {
  std::int32_t block_number = 0;
  std::int32_t event_number = 0;
  std::int32_t samples = 0;      // the count the rms divides by
  double rms[4] = {0, 0, 0, 0};  // x, y, z and overall
  double peak[3] = {0, 0, 0};
};

// One export's part of the table.
struct ExportFigures {
  std::string_view name;  // as given
  const std::vector<RecordFigures>* records = nullptr;
  // "" when the export was converted whole; otherwise what went wrong
  // ("no record found", "interrupted", ...), its own row.
  std::string_view status;
};

// The status of a record row.
inline constexpr std::string_view kRecordWritten = "ok";

// The whole table: the header row, then each export's records in order,
// then its status row if it has one. Numbers with "%.17g", which gives back
// the same doubles; `unit` is the unit of every value.
std::string summary_table_text(const std::vector<ExportFigures>& exports,
                               std::string_view unit);

// Writes `text` to the file `name` as it is (no line-end translation). A
// name that leads to one of `inputs` is left untouched (kSameFileAsInput);
// a file this call made that could not be written whole is removed.
// Returns 0 or the errno.
int write_summary_table(const std::string& name, std::string_view text,
                        const InputIdentities& inputs);

}  // namespace varnex
