#include "record_scanner.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "channel_pipeline.hpp"
#include "number_parse.hpp"
#include "process.hpp"
#include "record_writer.hpp"
#include "rows_ahead.hpp"
#include "run_state.hpp"
#include "sample_store.hpp"

namespace varnex {

namespace {

constexpr std::string_view kEventFormat =
    "Event number: %ld of OnOff block: %ld ";
constexpr std::string_view kCountFormat = "Number of samples: %ld ";

// The most rows the rest of the input can hold. Every row is a line piece,
// so when the whole rest is buffered, its line feeds plus one piece per 99
// bytes plus the last bound them (a line of L bytes makes at most
// L / 99 + 1 pieces). Otherwise its size does: a taken row has "e-" or
// "e+", and ends with a line feed unless it is a 99-byte piece of a longer
// line or the file's last bytes, so each row but the last takes three
// bytes at least. An input of unknown size (a pipe) may hold any number.
std::size_t most_rows_left(const InputFile& input) {
  const FileIdentity& file = input.identity();
  if (!file.regular) return kStoreCapacity;
  std::uint64_t rows = 0;
  if (const auto rest = input.whole_rest()) {
    rows = static_cast<std::uint64_t>(
               std::count(rest->begin(), rest->end(), '\n')) +
           rest->size() / (kLineLimit - 1) + 1;
  } else {
    const std::uint64_t left =
        file.size > input.offset() ? file.size - input.offset() : 0;
    rows = left / 3 + 1;
  }
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(rows, kStoreCapacity));
}

void event_line_step(RunState& state) {
  std::int32_t* fields[] = {&state.header.event_number,
                            &state.header.block_number};
  match_line_format(state.line_buffer, kEventFormat, fields);
  state.console.echo_line("\n\n ", state.line_buffer);
  OutputFile& log = state.summary.log_file;
  log.write(state.line_buffer);
  log.write(" \n");
  state.store.sample_count = 0;
}

void count_line_step(RunState& state) {
  std::int32_t* fields[] = {&state.header.samples_announced};
  match_line_format(state.line_buffer, kCountFormat, fields);
  state.console.print_number_line(" Number of samples: ",
                                  state.header.samples_announced);
}

// Returns false when the run was interrupted before or while the record was
// written: it then has no channel files and no summary lines.
bool completion_step(RunState& state) {
  if (interruption_signal() != 0) return false;
  state.last_count = state.store.sample_count;
  state.console.print_number_line("\n last=", state.last_count);
  return write_record(state);
}

// A record whose samples did not fit in memory: it is not written, and the
// run ends with kExitOutputMissing.
void report_record_not_held(RunState& state) {
  settle_channel_files(state);
  state.console.flush();
  char what[160];
  std::snprintf(
      what, sizeof what,
      "the samples of %s could not be held in memory; it was not written",
      record_words(state.header.event_number, state.header.block_number)
          .c_str());
  report_about(state.input_name, what, state.console.errors);
  state.output_incomplete = true;
  ++state.records_not_held;
}

}  // namespace

int match_line_format(std::string_view line, std::string_view format,
                      std::int32_t* const* fields) {
  const char* p = line.data();
  const char* end = p + line.size();
  int stored = 0;
  std::size_t f = 0;
  while (f < format.size()) {
    const char c = format[f];
    if (c == ' ') {
      while (p < end && is_c_space(*p)) ++p;
      ++f;
    } else if (c == '%') {
      // The only conversion these formats hold is "%ld".
      const char* next = scan_long(p, end, fields[stored]);
      if (!next) break;
      p = next;
      ++stored;
      f += 3;
    } else {
      if (p == end || *p != c) break;
      ++p;
      ++f;
    }
  }
  return stored;
}

void scan_records(RunState& state) {
  enum class Section { kSeeking, kHeader, kData };
  Section section = Section::kSeeking;
  InputFile& input = state.input_file;
  SampleStore& store = state.store;
  // A NUL byte ends a line's text for every test and echo, as it ends a C
  // string; the line itself still ends where the line feed or the
  // 99-character limit puts it. read_line_text gives that text.
  std::string_view& line = state.line_buffer;

  for (;;) {
    if (section == Section::kSeeking) {
      store.sample_count = 0;
      if (!input.read_line_text(line)) break;
      if (is_event_line(line)) {
        event_line_step(state);
        section = Section::kHeader;
      }
    } else if (section == Section::kHeader) {
      if (!input.read_line_text(line)) break;  // the record in hand is dropped
      if (is_count_line(line)) count_line_step(state);
      if (is_event_line(line)) {
        event_line_step(state);
      } else if (is_column_header_line(line)) {
        state.console.echo_line(" ", line);
        section = Section::kData;
      }
    } else {
      // Data section: one read, one parse and one comparison per row; no
      // keyword test, so an event line here is just another row.
      // A row is kept in the store only while the record can still
      // complete (fewer rows than announced, none when the count is
      // negative); every row is still read, for the scratch values, and
      // counted. So the memory a record takes is bounded by its count.
      const std::int32_t announced = state.header.samples_announced;
      // The store is reserved when the first data section begins, for the
      // rows this record keeps (its count) where the rest of the input can
      // hold them: an input without a data section takes none, and a count
      // that lies high costs no more than the input's rows. A later, longer
      // record grows it before its rows come, up to kStoreCapacity rows (so
      // that a worker may take its later rows ahead), and further as they
      // come; where it cannot grow now, its rows find room one by one.
      const auto keeps =
          static_cast<std::size_t>(std::max<std::int32_t>(announced, 1));
      if (keeps > store.capacity()) {
        const bool longer = store.capacity() > 0;
        const std::size_t rows = std::min(most_rows_left(input), keeps);
        store.reserve(rows);
        if (longer) store.ensure_slot(std::min(rows, kStoreCapacity) - 1);
      }
      bool held = true;  // every kept row found room in the store
      bool complete = false;
      // A long record's later rows are taken by a worker meanwhile; the
      // rows here stop where the worker's begin.
      RowsAhead ahead;
      begin_rows_ahead(state, ahead);
      for (;;) {
        if (ahead.active && input.offset() == ahead.job.meet) {
          meet_rows_ahead(state, ahead);
          if (store.sample_count == announced) {
            complete = true;
            break;
          }
        }
        // Rows of the recorder's own shape are taken straight from the
        // input's buffer, many at a time; any other line, and the rows at
        // the store's limits, one by one below.
        if (store.sample_count < announced && held && state.mode.rows_in_bulk) {
          std::string_view text = input.buffered_text();
          std::int32_t limit = announced;
          if (ahead.active) {
            text = text.substr(
                0, static_cast<std::size_t>(std::min<std::uint64_t>(
                       text.size(), ahead.job.meet - input.offset())));
            limit = std::min(limit, ahead.job.first);
          }
          input.take_buffered(
              take_recorder_rows(state, text, limit - store.sample_count));
          if (store.sample_count == announced) {
            complete = true;
            break;
          }
          if (ahead.active && input.offset() == ahead.job.meet) continue;
        }
        if (!input.read_line_text(line)) break;
        // Rows here that would reach the worker's slots: its rows are not
        // needed then.
        if (ahead.active && store.sample_count >= ahead.job.first)
          end_rows_ahead(state, ahead);
        if (store.sample_count < announced && held) {
          if (!parse_sample_line(state)) {
            end_rows_ahead(state, ahead);
            held = false;
            report_record_not_held(state);
            pass_sample_line(state);
          }
        } else {
          pass_sample_line(state);
        }
        if (store.sample_count == announced) {
          complete = true;
          break;
        }
      }
      end_rows_ahead(state, ahead);
      if (!complete) break;  // the input ended: the record is dropped
      if (held && !completion_step(state)) {  // interrupted
        state.record_in_hand = true;
        return;
      }
      section = Section::kSeeking;
    }
  }
  // The input ended, or an interruption ended it, inside a record.
  state.record_in_hand = section != Section::kSeeking;
}

}  // namespace varnex
