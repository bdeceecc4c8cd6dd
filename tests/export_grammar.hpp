// Recorder exports generated from the input grammar, seeded: each field of
// each line varies on its own, so that whole exports reach every reading
// path (rows taken in bulk and one line at a time, on every tier and
// thread mechanism) with lines the recorder writes and lines it does not.
//
// What varies: the keys ("Event", "Number of samples", "Seconds", the "e-"
// and "e+" markers) in and out of case and place (indented, mid-line,
// missing, on the wrong line); per number field the marker's case, the
// sign, the digit counts, the exponent's form, words and junk; blanks
// before and after fields and commas; the separators; the line ends (LF,
// CR LF, CR CR LF, a lone CR, none at the end); NUL bytes; lines of more
// than 99 bytes, which the scanner takes in pieces; announced counts that
// are negative, 0, too small, too large or unreadable; records cut by the
// end of the input; times that repeat or fall. Most rows keep the
// recorder's own shape ("%.6e" numbers, lower-case e, CR LF), so that the
// readers that take such rows many at a time engage.
//
// The generator uses its own random stream (splitmix64), not the standard
// library's distributions, so that a seed names the same bytes everywhere.
// Standard library only: test programs and fuzz targets can both use it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace varnex_test {

// The input's first read takes 1 MiB and one line's room (kInputBlock plus
// kLineLimit in input_file.cpp): the first block edge of every export
// larger than that lies at this offset.
inline constexpr std::size_t kFirstInputBlock = (std::size_t{1} << 20) + 100;

// splitmix64 (Steele, Lea and Flood): a seed gives the same stream on every
// platform and standard library.
class Dice {
 public:
  explicit Dice(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
  // 0 to n - 1, for n >= 1.
  int below(int n) {
    return static_cast<int>(next() % static_cast<std::uint64_t>(n));
  }
  bool one_in(int n) { return below(n) == 0; }
  // In [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }

 private:
  std::uint64_t state_;
};

// What to generate besides the short records every export has.
struct ExportRecipe {
  std::uint64_t seed = 0;
  // Rows of one long record, of the recorder's shape but for one odd row in
  // ten thousand (0: none). Rows are counted as the scanner counts taken
  // rows, one per line piece holding "e-" or "e+".
  std::int32_t long_rows = 0;
  // The long record's announced count, if not its rows (the record then
  // runs on into the next one, or never completes).
  std::int32_t long_announced = -1;
  // The input ends inside the long record's rows.
  bool long_cut_by_end = false;
  // Records of a few thousand rows up to past kFirstInputBlock, with a row
  // placed across that edge at a byte chosen by the seed.
  bool across_block_edge = false;
};

struct GeneratedExport {
  std::string text;
  // Where the row placed across kFirstInputBlock starts, or npos.
  std::size_t straddler = std::string::npos;
};

namespace export_grammar_detail {

// Taken rows of a line as the scanner meets it: one per piece of at most 99
// bytes (up to and including a line feed) whose text before any NUL holds
// "e-" or "e+". A line without its line feed joins the next in the file;
// the generator counts it alone, which only moves where a record ends.
inline int taken_pieces(std::string_view line) {
  int taken = 0;
  while (!line.empty()) {
    std::size_t len = std::min<std::size_t>(line.size(), 99);
    const std::size_t nl = line.substr(0, len).find('\n');
    if (nl != std::string_view::npos) len = nl + 1;
    std::string_view piece = line.substr(0, len);
    piece = piece.substr(0, piece.find('\0'));
    if (piece.find("e-") != std::string_view::npos ||
        piece.find("e+") != std::string_view::npos)
      ++taken;
    line.remove_prefix(len);
  }
  return taken;
}

inline std::string printed(const char* format, double v, int precision = -1) {
  char text[512];
  if (precision < 0) {
    std::snprintf(text, sizeof text, format, v);
  } else {
    std::snprintf(text, sizeof text, format, precision, v);
  }
  return text;
}

class Generator {
 public:
  explicit Generator(const ExportRecipe& recipe)
      : recipe_(recipe), dice_(recipe.seed) {}

  GeneratedExport run() {
    Dice& d = dice_;
    preamble();
    // The long record comes first: a short record before it could run on
    // into it, and its rows would then be another record's.
    if (recipe_.long_rows > 0) long_record();
    const int short_records = recipe_.across_block_edge ? 0 : 1 + d.below(6);
    for (int r = 0; r < short_records && !cut_; ++r) short_record();
    if (recipe_.across_block_edge) {
      while (!cut_ && out_.text.size() < kFirstInputBlock + 20000)
        edge_record();
    }
    if (!cut_ && d.one_in(6)) {
      // The input ends inside a record's last rows or header, at any byte.
      const std::size_t keep =
          out_.text.size() -
          static_cast<std::size_t>(d.below(
              static_cast<int>(std::min<std::size_t>(out_.text.size(), 400))));
      if (out_.straddler == std::string::npos || keep > kFirstInputBlock + 200)
        out_.text.resize(keep);
    } else if (!cut_ && d.one_in(3)) {
      // No line end after the last line.
      while (!out_.text.empty() &&
             (out_.text.back() == '\n' || out_.text.back() == '\r'))
        out_.text.pop_back();
    }
    return std::move(out_);
  }

 private:
  // ------------------------------------------------------------- numbers

  // A channel value: mostly small, now and then zero or minus zero, and,
  // unless `extremes_` is off, now and then of any size: a wide exponent
  // takes the readers off their fast path, and a three-digit one is not the
  // recorder's shape at all.
  double value() {
    Dice& d = dice_;
    const double sign = d.one_in(2) ? -1.0 : 1.0;
    if (extremes_ && d.one_in(100)) {
      const int kind = d.below(4);
      const double mantissa = sign * (1.0 + d.unit());
      const double scale = power_of_ten(d.below(kind == 1 ? 324 : 309));
      switch (kind) {
        case 0:
          return mantissa * scale;
        case 1:
          return mantissa / scale;
        case 2:
          return mantissa * power_of_ten(d.below(100));
        default:
          return mantissa / power_of_ten(d.below(100));
      }
    }
    switch (d.below(40)) {
      case 0:
        return 0.0;
      case 1:
        return -0.0;
      case 2:
        return sign * static_cast<double>(d.below(1000));
      default:
        return sign * d.unit() * 20.0;
    }
  }
  static double power_of_ten(int n) {
    double p = 1.0;
    for (int k = 0; k < n; ++k) p *= 10.0;
    return p;
  }

  // The recorder's own number text.
  static std::string recorder_number(double v) { return printed("%.6e", v); }

  // A number field that varies on its own.
  std::string odd_number(double v) {
    Dice& d = dice_;
    switch (d.below(22)) {
      case 0:
        return printed("%.6E", v);  // upper-case marker
      case 1:
        return printed("%.*e", v, d.below(13));  // other digit counts
      case 2:
        return printed("%.*f", v, d.below(9));  // no exponent at all
      case 3:
        return "+" + recorder_number(v);  // a plus sign
      case 4: {  // the exponent with other digit counts: e5, e+0005
        std::string t = printed("%.4e", v);
        const std::size_t e = t.find('e');
        const int exponent = std::stoi(t.substr(e + 1));
        std::string digits =
            std::to_string(exponent < 0 ? -exponent : exponent);
        const auto width = static_cast<std::size_t>(1 + d.below(4));
        if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
        const char* marker = d.one_in(2) ? "e" : "E";
        const char* sign = exponent < 0 ? "-" : (d.one_in(2) ? "+" : "");
        return t.substr(0, e) + marker + sign + digits;
      }
      case 5: {  // no digit before the point
        const std::string digits = std::to_string(d.below(100000));
        return "." + digits + "e-0" + std::to_string(d.below(10));
      }
      case 6: {  // no digit after it
        const std::string digits = std::to_string(d.below(100));
        return digits + ".e+0" + std::to_string(d.below(10));
      }
      case 7:
        return printed("%.6e", v).substr(0, 9);  // "d.dddddde" or "-d.dddddd"
      case 8:
        return printed("%.6e", v).substr(0, 10);  // marker and sign only
      case 9:
        return "";
      case 10: {
        const char* words[] = {"inf", "nan", "-inf", "INF",   "0x1p3",  "1,5",
                               "--1", "+-2", "abc",  "1e",    "e-3",    "-",
                               "+",   ".",   "..5",  "1.2.3", "1e-3e-4"};
        return words[d.below(17)];
      }
      case 11:
        return d.one_in(2) ? "1e400" : "-4.9e-400";  // beyond a double
      case 12:
        return printed("%.6e", 1e-310 * (1.0 + d.unit()));  // subnormal
      case 13:  // more digits than a double holds
      {
        const std::string decimals = std::to_string(d.below(1000));
        return "1234567890123456789012345." + decimals + "e-2" +
               std::to_string(d.below(10));
      }
      case 14:
        return printed("%.17e", v);
      case 15:
        return "-0.000000e+00";
      case 16:
        return printed("%.6e", v) + "x";  // junk right after the number
      case 17:
        return "0" + recorder_number(v < 0 ? -v : v);  // a leading zero
      case 18:
        return printed("%.6e", 9.9999995e-3 * (1.0 + d.unit() * 1e-7));
      default:
        return printed("%.*e", v, 5 + d.below(3));
    }
  }

  // ------------------------------------------------------------- lines

  std::string line_end() {
    Dice& d = dice_;
    switch (d.below(12)) {
      case 0:
        return "\n";
      case 1:
        return "\r\r\n";
      case 2:
        return "\r";  // joins the next line
      case 3:
        return " \r\n";
      case 4:
        return "\t\n";
      default:
        return "\r\n";
    }
  }

  std::string blanks() {
    const char* kinds[] = {" ", "  ", "\t", " \t ", "\v", "\f", "\r", "\n"};
    return kinds[dice_.below(dice_.one_in(6) ? 8 : 5)];
  }

  // The time of the next row: it rises by the sample interval, but now and
  // then repeats or falls.
  double next_time() {
    Dice& d = dice_;
    if (d.one_in(40)) {
      time_ -= interval_ * static_cast<double>(1 + d.below(3));
    } else if (!d.one_in(40)) {
      time_ += interval_;
    }
    return time_;
  }

  // The recorder's own row. (The numbers are drawn one statement at a
  // time here and below: the operands of + are evaluated in no fixed order,
  // and a seed must give the same bytes with every compiler.)
  std::string recorder_row() {
    const double numbers[4] = {next_time(), value(), value(), 9.81 + value()};
    return recorder_number(numbers[0]) + "," + recorder_number(numbers[1]) +
           "," + recorder_number(numbers[2]) + "," +
           recorder_number(numbers[3]) + "\r\n";
  }

  // A data row whose fields, separators and line end vary each on its own.
  std::string fieldwise_row() {
    Dice& d = dice_;
    const double numbers[4] = {next_time(), value(), value(), value()};
    int fields = 4;
    if (d.one_in(6)) fields = 1 + d.below(6);
    std::string row;
    for (int k = 0; k < fields; ++k) {
      if (k > 0) {
        switch (d.below(30)) {
          case 0:
            row += ";";
            break;
          case 1:
            row += " ,";
            break;
          case 2:
            row += ",,";
            break;
          default:
            row += ",";
        }
      }
      if (d.one_in(7)) row += blanks();
      const double v = numbers[k < 4 ? k : 3];
      row += d.one_in(3) ? odd_number(v) : recorder_number(v);
      if (d.one_in(15)) row += blanks();
    }
    return row + (d.one_in(3) ? line_end() : "\r\n");
  }

  // A line in the data section that is not a sample row of the recorder's.
  std::string other_line() {
    Dice& d = dice_;
    char text[160];
    switch (d.below(16)) {
      case 0:
        return "\r\n";
      case 1:
        return "\n";
      case 2:
        return "Seconds,X,Y,Z\r\n";
      case 3: {
        const int event = d.below(9);
        std::snprintf(text, sizeof text,
                      "Event number: %d of OnOff block: %d\r\n", event,
                      d.below(4));
        return text;
      }
      case 4:
        std::snprintf(text, sizeof text, "Number of samples: %d\r\n",
                      d.below(30));
        return text;
      case 5:
        return "Remark 1.0e+03\r\n";
      case 6: {  // upper-case markers only: not a sample
        const double v[4] = {next_time(), value(), value(), value()};
        return printed("%.6E", v[0]) + "," + printed("%.6E", v[1]) + "," +
               printed("%.6E", v[2]) + "," + printed("%.6E", v[3]) + "\r\n";
      }
      case 7: {  // no exponents at all: not a sample
        const double t = next_time();
        const double x = value();
        return printed("%.3f", t) + "," + printed("%.3f", x) + ",1,2\r\n";
      }
      case 8: {  // one lower-case marker makes the whole row a sample
        const double t = next_time();
        const double y = value();
        return printed("%.4f", t) + ",1.5e-02," + printed("%.2f", y) + ",3\r\n";
      }
      case 9:  // a marker in a word
        return "Note: see e-mail\r\n";
      case 10:  // a NUL byte hides the marker after it
        return std::string("1.000000e-03\0,2.000000e+00,3,4\r\n", 32);
      case 11:  // a NUL byte after the numbers
        return recorder_number(next_time()) + ",1.000000e+00,2.000000e+00," +
               std::string("3.000000e+00\0junk\r\n", 19);
      case 12:  // a NUL byte as the first byte
        return std::string("\0", 1) + recorder_row();
      case 13:
        return "seconds,x,y,z\r\n";
      case 14: {  // a key in another case, with a marker
        const double t = next_time();
        return "event " + recorder_number(t) + "\r\n";
      }
      default:
        return " \t \r\n";
    }
  }

  // A row of more than 99 bytes, taken in pieces.
  std::string long_line() {
    Dice& d = dice_;
    switch (d.below(4)) {
      case 0: {  // leading blanks that push the row past the limit
        const auto blanks = static_cast<std::size_t>(60 + d.below(80));
        return std::string(blanks, ' ') + recorder_row();
      }
      case 1: {  // many columns
        std::string row = recorder_number(next_time());
        const int columns = 6 + d.below(12);
        for (int k = 0; k < columns; ++k) row += "," + recorder_number(value());
        return row + "\r\n";
      }
      case 2: {  // long numbers
        const double v[3] = {next_time(), value(), value()};
        return printed("%.40e", v[0]) + "," + printed("%.40e", v[1]) + "," +
               printed("%.30e", v[2]) + ",1.000000e+00\r\n";
      }
      default:  // a huge value printed without exponent
        return printed("%.3f", next_time()) + "," + printed("%.1f", 1e120) +
               ",1.000000e+00,2.000000e+00\r\n";
    }
  }

  // Any data-section line: the recorder's row most of the time.
  std::string row(int odd_one_in) {
    Dice& d = dice_;
    if (!d.one_in(odd_one_in)) return recorder_row();
    switch (d.below(10)) {
      case 0:
      case 1:
        return other_line();
      case 2:
        return long_line();
      case 3: {  // a NUL byte anywhere in a recorder row
        std::string r = recorder_row();
        r.insert(static_cast<std::size_t>(d.below(static_cast<int>(r.size()))),
                 1, '\0');
        return r;
      }
      case 4: {  // the recorder's row with another line end
        std::string r = recorder_row();
        r.resize(r.size() - 2);
        return r + line_end();
      }
      default:
        return fieldwise_row();
    }
  }

  // ------------------------------------------------------------- records

  void preamble() {
    Dice& d = dice_;
    if (d.one_in(3)) return;
    add("Varnex recorder text export\r\n");
    if (d.one_in(2)) add("Unit serial: VX3-0412  Firmware: 4.17\r\n");
    if (d.one_in(3))
      add("Channels: X, Y, Z (m/sec^2), Seconds since trigger\r\n");
    if (d.one_in(4)) add("Number of samples: 3\r\n");  // ignored while seeking
    if (d.one_in(4))
      add("1.000000e-03,1.000000e+00,2.000000e+00,3.000000e+00\r\n");
    add("\r\n");
  }

  std::string event_line() {
    Dice& d = dice_;
    const int event = d.below(12), block = d.below(4);
    char text[200];
    std::snprintf(text, sizeof text, "Event number: %d of OnOff block: %d",
                  event, block);
    std::string line = text;
    if (d.one_in(8)) {
      switch (d.below(14)) {
        case 0:
          line = " " + line;  // indented: the numbers are not read
          break;
        case 1:
          line = "Trigger " + line;  // mid-line
          break;
        case 2:
          line = "event number: 3 of OnOff block: 1";  // not an event line
          break;
        case 3:
          line = "EVENT NUMBER: 3 of OnOff block: 1";
          break;
        case 4:
          std::snprintf(text, sizeof text, "Event number: ? of OnOff block: %d",
                        block);
          line = text;
          break;
        case 5:
          std::snprintf(text, sizeof text, "Event number: %d of block: %d",
                        event, block);
          line = text;
          break;
        case 6:
          std::snprintf(text, sizeof text,
                        "Event number:%s+%03d of OnOff block:  -%d",
                        d.one_in(2) ? "" : "\t", event, block);
          line = text;
          break;
        case 7:
          line += "  Number of samples: 4";  // not read on the event line
          break;
        case 8:
          line += ", Seconds,X,Y,Z";
          break;
        case 9:  // pieces: the key after the limit is not seen
          line += std::string(90, ' ') + "Seconds";
          break;
        case 10:
          line = "Event";
          break;
        case 11:
          line = std::string("Event number: 5\0 of OnOff block: 2", 34);
          break;
        case 12:
          line = "Even t number: 1 of OnOff block: 1";  // no key at all
          break;
        default:
          line = "Event number: 2147483647 of OnOff block: -2147483648";
      }
    }
    return line + (d.one_in(4) ? line_end() : "\r\n");
  }

  // The sample-count line announcing `count` (which may be anything), or
  // one that cannot be read.
  std::string count_line(long count) {
    Dice& d = dice_;
    char text[160];
    std::snprintf(text, sizeof text, "Number of samples: %ld", count);
    std::string line = text;
    if (d.one_in(8)) {
      switch (d.below(9)) {
        case 0:
          line = "Number of samples: many";
          break;
        case 1:
          line = " " + line;  // indented: the number is not read
          break;
        case 2:
          line = "number of samples: 3";  // not the key
          break;
        case 3:
          std::snprintf(text, sizeof text, "Number of samples:\t+%05ld", count);
          line = text;
          break;
        case 4:
          line = "Total " + line;  // mid-line: not read
          break;
        case 5:
          line += " samples, 1000 per second";
          break;
        case 6:
          line += ", Seconds,X,Y,Z";  // also opens the data section
          break;
        case 7:
          line = "Number of samples: 99999999999";
          break;
        default:
          line = "Number of samples: -" + std::to_string(1 + d.below(5));
      }
    }
    return line + (d.one_in(4) ? line_end() : "\r\n");
  }

  std::string column_line() {
    Dice& d = dice_;
    if (!d.one_in(8)) {
      return d.one_in(2) ? "Seconds,X (m/sec^2),Y (m/sec^2),Z (m/sec^2)\r\n"
                         : "Seconds,X,Y,Z\r\n";
    }
    const char* lines[] = {"seconds,x,y,z\r\n", " Seconds,X,Y,Z\r\n",
                           "Time in Seconds\n", "Seconds",
                           "SECONDS,X,Y,Z\r\n", "Seconds\r\r\n"};
    return lines[d.below(6)];
  }

  std::string header_line() {
    const char* lines[] = {"Sample rate: 1000 samples/sec\r\n",
                           "Trigger: X above 2.50 m/sec^2\r\n",
                           "Start time: 2026-03-14 09:00:00\r\n",
                           "Range: 1.0e-03 to 5.0e+01\r\n",
                           "\r\n",
                           "Seconds are counted from the trigger\r\n",
                           "NUMBER OF SAMPLES: 4\r\n"};
    return lines[dice_.below(dice_.one_in(8) ? 7 : 5)];
  }

  // The announced count for a record of `rows` taken rows.
  long announced_for(int rows) {
    Dice& d = dice_;
    switch (d.below(48)) {
      case 0:
      case 1:
        return 0;
      case 2:
      case 3:
        return -1 - d.below(3);
      case 4:
      case 5:
        return rows - 1 - d.below(3);
      case 6:
      case 7:
        return rows + 1 + d.below(3);
      case 8:
        return 4100001;
      default:
        return rows;
    }
  }

  // The header of a record announcing `count`: the event line, a few header
  // lines, the count line and the column line, each now and then missing,
  // doubled or out of place; `clean`: the recorder's own header.
  void record_head(long count, bool clean = false) {
    Dice& d = dice_;
    if (clean) {
      const int event = 1 + d.below(9);
      char text[160];
      std::snprintf(text, sizeof text,
                    "Event number: %d of OnOff block: %d\r\n"
                    "Number of samples: %ld\r\nSeconds,X,Y,Z\r\n",
                    event, d.below(4), count);
      add(text);
      return;
    }
    if (!d.one_in(20)) add(event_line());
    for (int k = d.below(3); k > 0; --k) add(header_line());
    const int place = d.below(40);
    if (place == 0) add(event_line());  // a second event line
    if (place != 1 && place != 2) add(count_line(count));  // 2: none at all
    add(column_line());
    if (place == 1) add(count_line(count));  // after the column line
  }

  void short_record() {
    Dice& d = dice_;
    const int rows = d.one_in(10) ? d.below(300) : d.below(40);
    record_head(announced_for(rows));
    interval_ = d.one_in(4) ? 0.0005 : 0.001;
    time_ = d.one_in(5) ? 0.0 : -interval_ * static_cast<double>(d.below(5));
    const int odd_one_in = 3 + d.below(10);
    for (int taken = 0; taken < rows;) {
      const std::string r = row(odd_one_in);
      taken += taken_pieces(r);
      add(r);
    }
    if (d.one_in(2)) add(d.one_in(2) ? "\r\n" : "\n");
  }

  void long_record() {
    Dice& d = dice_;
    const int rows = recipe_.long_rows;
    const long announced =
        recipe_.long_announced >= 0 ? recipe_.long_announced : rows;
    record_head(announced, true);
    interval_ = 0.0001;
    time_ = 0.0;
    // Rows of the recorder's shape but for one in thousands, so that a
    // worker taking rows ahead goes a long way before it meets another.
    extremes_ = false;
    const int cut_at =
        recipe_.long_cut_by_end ? rows - 1 - d.below(rows / 10) : -1;
    for (int taken = 0; taken < rows;) {
      if (taken == cut_at) {
        // The input ends inside this row.
        const std::string r = recorder_row();
        add(r.substr(
            0, static_cast<std::size_t>(d.below(static_cast<int>(r.size())))));
        cut_ = true;
        return;
      }
      const std::string r = row(10000);
      taken += taken_pieces(r);
      add(r);
    }
    extremes_ = true;
    add("\r\n");
  }

  // A record of a few thousand rows; the one in whose rows the first block
  // edge falls gets a row placed across it.
  void edge_record() {
    Dice& d = dice_;
    int rows = 2000 + d.below(6000);
    // The record that may reach the edge gets rows enough to pass it: a
    // taken row takes 40 bytes or more, an odd one in 60 more, so at the
    // edge the record still has hundreds of rows to come.
    const std::size_t at = out_.text.size();
    if (out_.straddler == std::string::npos &&
        at + static_cast<std::size_t>(rows) * 120 + 8000 >= kFirstInputBlock) {
      rows = std::max(
          rows, static_cast<int>(
                    (kFirstInputBlock - std::min(at, kFirstInputBlock)) / 40) +
                    400);
    }
    record_head(rows, true);
    interval_ = 0.001;
    time_ = 0.0;
    for (int taken = 0; taken < rows;) {
      if (out_.straddler == std::string::npos &&
          out_.text.size() + 8000 >= kFirstInputBlock &&
          out_.text.size() + 500 < kFirstInputBlock && rows - taken > 200) {
        taken += place_across_edge();
        continue;
      }
      const std::string r = row(60);
      taken += taken_pieces(r);
      add(r);
    }
    add("\r\n");
  }

  // Places a row across kFirstInputBlock, at a byte of it chosen by the
  // seed: a blank line first, then recorder rows up to it, so that the rows
  // before the edge are taken in bulk right up to the edge. Returns the
  // taken rows added.
  int place_across_edge() {
    Dice& d = dice_;
    std::string straddler;
    switch (d.below(6)) {
      case 0:
        straddler = long_line();
        break;
      case 1:
        straddler = other_line();
        break;
      case 2:
        straddler = fieldwise_row();
        break;
      default:
        straddler = recorder_row();
    }
    const std::size_t before = static_cast<std::size_t>(
        d.below(static_cast<int>(straddler.size()) + 1));
    const std::size_t straddler_start = kFirstInputBlock - before;
    std::string lead;
    int taken = 0;
    for (;;) {
      const std::string r = recorder_row();
      if (out_.text.size() + 1 + lead.size() + r.size() > straddler_start)
        break;
      lead += r;
      ++taken;
    }
    const std::size_t pad = straddler_start - out_.text.size() - lead.size();
    add(std::string(pad - 1, ' ') + "\n");
    add(lead);
    out_.straddler = out_.text.size();
    add(straddler);
    taken += taken_pieces(straddler);
    // A few more odd rows behind it, read from the second block.
    for (int k = 0; k < 6; ++k) {
      const std::string r = row(2);
      taken += taken_pieces(r);
      add(r);
    }
    return taken;
  }

  void add(std::string_view bytes) { out_.text += bytes; }

  const ExportRecipe recipe_;
  Dice dice_;
  GeneratedExport out_;
  double time_ = 0.0;
  double interval_ = 0.001;
  bool cut_ = false;
  bool extremes_ = true;
};

}  // namespace export_grammar_detail

// The export of `recipe`: the same bytes for the same recipe everywhere.
inline GeneratedExport generate_export(const ExportRecipe& recipe) {
  return export_grammar_detail::Generator(recipe).run();
}

}  // namespace varnex_test
