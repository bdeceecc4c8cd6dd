/*
 * Builds the summary CSV in memory, then writes it out. summary_table_text appends the header,
 * then each export's record rows, then its status row, quoting fields through append_field.
 * write_summary_table opens the target without emptying it and refuses a file that is one of the
 * inputs. Only after that does it truncate the file and write the text.
 */
#include "summary_table.hpp"

#include <cstdio>

#include "file_system.hpp"

namespace varnex {

namespace {

constexpr std::string_view kHeader =
    "export,block,event,samples,unit,rms_x,rms_y,rms_z,rms_total,peak_x,"
    "peak_y,peak_z,status\r\n";

// A field as RFC 4180 writes it: in double quotes, inner quotes doubled,
// when it holds a comma, a quote or a line end; as it is otherwise.
void append_field(std::string& out, std::string_view text) {
  // A field needing no quotes is copied unchanged; a,"b".txt becomes "a,""b"".txt".
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out += '"';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void append_number(std::string& out, double value) {
  char text[40];
  // "%.17g" gives text that reads back as the same double, and 40 bytes hold the longest such
  // text.
  const int n = std::snprintf(text, sizeof text, "%.17g", value);
  out.append(text, static_cast<std::size_t>(n));
}

}  // namespace

std::string summary_table_text(const std::vector<ExportFigures>& exports,
                               std::string_view unit) {
  std::string out(kHeader);
  for (const ExportFigures& e : exports) {
    if (e.records != nullptr) {
      for (const RecordFigures& r : *e.records) {
        append_field(out, e.name);
        for (const std::int32_t n : {r.block_number, r.event_number, r.samples})
          out.append(",").append(std::to_string(n));
        out += ',';
        append_field(out, unit);
        for (const double v : r.rms) append_number(out += ',', v);
        for (const double v : r.peak) append_number(out += ',', v);
        out += ',';
        append_field(out, kRecordWritten);
        out += "\r\n";
      }
    }
    if (!e.status.empty()) {
      append_field(out, e.name);
      // The commas leave block through peak_z empty, so the status falls in the status column.
      out += ",,,,,,,,,,,,";
      append_field(out, e.status);
      out += "\r\n";
    }
  }
  return out;
}

int write_summary_table(const std::string& name, std::string_view text,
                        const InputIdentities& inputs) {
  int fd = -1;
  bool created = false;
  int err = open_for_writing_unemptied(name, fd, &created);
  if (err != 0) return err;
  FileIdentity identity;
  // The identity is checked before any truncation, so an output name that leads to an input leaves
  // that input intact.
  if (identify_file(fd, identity) == 0 && inputs.include(identity)) {
    close_file(fd);
    return kSameFileAsInput;
  }
  TextScratch scratch;
  // Only a regular file is emptied; any other target is written as it stands.
  err = identity.regular ? empty_file(fd) : 0;
  if (err == 0)
    err = write_all(fd, text.data(), text.size(), WriteMode::kRaw, scratch);
  const int close_err = close_file(fd);
  if (err == 0) err = close_err;
  // The file is removed only when this call created it, so a file that existed before is never
  // deleted.
  if (err != 0 && created) remove_file(name);
  return err;
}

}  // namespace varnex
