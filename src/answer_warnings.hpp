// Warnings about dialogue answers that the run cannot use as typed: each
// line says how the answer was taken, on standard error only, so that the
// transcript on standard output stays as it is. Every line ends with
// "taken as ...", which tells a script a warning from an error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console.hpp"

namespace varnex {

// The answers after the input name, in the order they are asked.
enum class Answer { kPrefix, kType, kConversion, kMeanRemoval };

// What the run makes of an answer's value: only 1 selects acceleration and
// only 1 means yes.
std::string_view taken_as(Answer answer, std::int32_t value);

// The warning for one read of a type or yes/no answer, or "" when the
// answer is 1 or 2 or the input has ended (see missing_answers_warning).
// `found` and `read` come from ConsoleInput::read_long; `value` is the
// field after the read, which a failed read leaves as it was.
//   type answer "y" is not a number: taken as strain
//   conversion answer "y" is not 1 or 2: taken as no
std::string answer_warning(Answer answer, ConsoleInput::NumberRead read,
                           std::string_view found, std::int32_t value);

// One answer that standard input never gave, with the value it kept.
struct MissingAnswer {
  Answer answer;
  std::int32_t value;  // unused for the prefix, which is taken as empty
};

// The one warning for the answers never given, or "" when none is missing:
//   standard input ended before the type, conversion and mean removal
//   answers: taken as strain, no conversion, no mean removal
std::string missing_answers_warning(const std::vector<MissingAnswer>& missing);

// Writes "Varnex_data: <warning>" as one line on standard error; nothing
// for an empty warning.
void report_answer_warning(std::string_view warning);

}  // namespace varnex
