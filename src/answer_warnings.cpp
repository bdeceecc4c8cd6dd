/*
 * Builds and prints the warnings for dialogue answers the run cannot use as typed. answer_name
 * supplies each answer's label, and taken_as says what a value selects. answer_warning writes the
 * line for one read. missing_answers_warning joins every answer standard input never gave into one
 * line. report_answer_warning prefixes the program name and writes to standard error.
 */
#include "answer_warnings.hpp"

#include <cstdio>

#include "file_system.hpp"

namespace varnex {

namespace {

std::string_view answer_name(Answer answer) {
  switch (answer) {
    case Answer::kPrefix:
      return "prefix";
    case Answer::kType:
      return "type";
    case Answer::kConversion:
      return "conversion";
    case Answer::kMeanRemoval:
      return "mean removal";
  }
  return "";
}

}  // namespace

std::string_view taken_as(Answer answer, std::int32_t value) {
  switch (answer) {
    case Answer::kPrefix:
      return "an empty prefix";
    case Answer::kType:
      // Only 1 selects acceleration, so a value left at 0 by a failed read is taken as strain.
      return value == 1 ? "accel" : "strain";
    case Answer::kConversion:
    case Answer::kMeanRemoval:
      return value == 1 ? "yes" : "no";
  }
  return "";
}

std::string answer_warning(Answer answer, ConsoleInput::NumberRead read,
                           std::string_view found, std::int32_t value) {
  using NumberRead = ConsoleInput::NumberRead;
  // Ended input is collected by the caller and reported once through missing_answers_warning.
  if (read == NumberRead::kEnded) return {};
  if (read == NumberRead::kNumber && (value == 1 || value == 2)) return {};
  // A type that is not a number still selects one of the two (strain); a
  // yes/no answer is simply one of its two choices or not.
  const std::string_view complaint =
      read == NumberRead::kNotANumber && answer == Answer::kType
          ? "is not a number"
          : "is not 1 or 2";
  std::string line;
  // For example, conversion, kNumber, "3", 3 gives: conversion answer "3" is not 1 or 2: taken as
  // no.
  line.append(answer_name(answer))
      .append(" answer \"")
      .append(found)
      .append("\" ")
      .append(complaint)
      .append(": taken as ")
      .append(taken_as(answer, value));
  return line;
}

std::string missing_answers_warning(const std::vector<MissingAnswer>& missing) {
  if (missing.empty()) return {};
  std::string names, taken;
  for (std::size_t i = 0; i < missing.size(); ++i) {
    // Three names give "type, conversion and mean removal"; two give "type and conversion"; one
    // has no separator.
    const std::string_view separator = i == 0                    ? ""
                                       : i + 1 == missing.size() ? " and "
                                                                 : ", ";
    names.append(separator).append(answer_name(missing[i].answer));
    if (i != 0) taken.append(", ");
    const MissingAnswer& m = missing[i];
    // "strain" names itself; a bare yes or no needs its answer's name.
    if (m.answer == Answer::kConversion || m.answer == Answer::kMeanRemoval) {
      // A value of 1 yields "conversion"; any other value yields "no conversion".
      if (m.value != 1) taken.append("no ");
      taken.append(answer_name(m.answer));
    } else {
      taken.append(taken_as(m.answer, m.value));
    }
  }
  std::string line = "standard input ended before the ";
  line.append(names)
      .append(missing.size() == 1 ? " answer" : " answers")
      .append(": taken as ")
      .append(taken);
  return line;
}

void report_answer_warning(std::string_view warning) {
  // The empty string means there is nothing to warn about.
  if (warning.empty()) return;
  write_text_parts(stderr, {"Varnex_data: ", warning, "\n"});
}

}  // namespace varnex
