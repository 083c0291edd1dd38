// The one reader of caller conditions in history queries ("where" and "otherCondition"):
// comparisons of time, a tag or a field with a literal, joined by and/or with balanced
// parentheses, and nothing else. What it read is written back with the language's own
// quoting, so caller text can neither end the statement nor widen it.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace timeseries::influxql {

class ConditionError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// How a store's language writes what the reader took.
struct Dialect {
  std::string (*identifier)(std::string_view);
  std::string (*text)(std::string_view);
  std::string time_name = "time";
  std::string now = "now()";
  bool regex = true;  // =~ and !~ are taken
  // A number compared with time is an epoch in nanoseconds, written in milliseconds (its
  // last six digits dropped); one of six characters or fewer throws ShortEpoch.
  bool epoch_milliseconds = false;
};

class ShortEpoch : public ConditionError {
 public:
  using ConditionError::ConditionError;
};

// The condition written back: identifiers double-quoted (time bare), texts single-quoted
// with "'" and "\" escaped, regular expressions between "/" as read, numbers, durations
// and now() with an optional duration added or taken away. Literals a comparison takes:
// a quoted text (a time text among them), a number, a duration, now() +/- a duration, or a
// regular expression after =~ and !~. Throws ConditionError naming what is not taken.
std::string ReadCondition(std::string_view text);
// The same reader, written back in another store's language.
std::string ReadCondition(std::string_view text, const Dialect& dialect);

// The text as an InfluxQL identifier between double quotes, `"` and `\` escaped.
std::string QuoteIdentifier(std::string_view name);
// The text as an InfluxQL string literal between single quotes.
std::string QuoteText(std::string_view text);
// The text as a literal part of a regular expression: metacharacters and "/" escaped.
std::string RegexLiteral(std::string_view text);

}  // namespace timeseries::influxql
