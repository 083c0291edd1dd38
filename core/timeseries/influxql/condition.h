// The one reader of caller conditions in history queries ("where" and "otherCondition") and
// the tree every store's writer takes. A condition is comparisons of a name with a literal,
// joined by and/or, with parentheses; it is lexed by influxd's own rules (refusing more,
// never less), checked against the model's names, and written back only from the tree, so
// caller text can neither end a statement nor widen it.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace timeseries::influxql {

class ConditionError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A literal compared with time that names no instant.
class BoundError : public ConditionError {
 public:
  using ConditionError::ConditionError;
};

enum class Op { kEq, kNe, kLt, kLe, kGt, kGe, kMatch, kNotMatch };

struct Literal {
  enum class Kind { kText, kNumber, kRegex, kInstant, kNow };
  Kind kind = Kind::kText;
  // kText: the text; kNumber: as read ("-1.5"); kRegex: the pattern; kNow: the signed
  // duration as read ("-1h30m"), empty for now() alone.
  std::string text;
  int64_t nanos = 0;  // kInstant: epoch nanoseconds; kNow: the offset from now
  bool operator==(const Literal&) const = default;
};

struct Condition {
  enum class Kind { kCompare, kAnd, kOr, kGroup };
  Kind kind = Kind::kCompare;
  std::string name;  // kCompare: the name compared; "time" for the time column
  Op op = Op::kEq;
  Literal value;
  std::vector<Condition> parts;  // kAnd, kOr: two or more; kGroup: the one inside
  bool operator==(const Condition&) const = default;
};

// Whether a name other than time may be compared; an empty function takes every name.
using KnownName = std::function<bool(std::string_view)>;
// Each model's point ids, by model id.
using PointsByModel = std::map<std::string, std::vector<std::string>>;

// Throws ConditionError naming what is not taken (BoundError for a time literal).
Condition ParseCondition(std::string_view text, const KnownName& known = {});

// Nodes the service builds itself (the record and department narrowing, windows).
Condition Compare(std::string name, Op op, Literal value);
Condition AllOf(std::vector<Condition> parts);  // one part stays itself
Condition AnyOf(std::vector<Condition> parts);
Condition Grouped(Condition inner);
Literal Text(std::string text);
Literal Pattern(std::string pattern);
Literal Instant(int64_t nanos);

// How a store's language writes the tree.
struct Dialect {
  std::string (*identifier)(std::string_view);
  std::string (*text)(std::string_view);
  std::string (*instant)(int64_t nanos);
  std::string (*duration)(int64_t nanos, std::string_view as_read);
  std::string time_name = "time";
  std::string now = "now()";
  bool regex = true;  // =~ and !~ are taken
};
const Dialect& InfluxQL();

// A duration in the largest of `units` (lengths in nanoseconds, longest first) that counts
// it exactly; `nanosecond` names the unit of one nanosecond, the last resort.
struct DurationUnit {
  int64_t nanos;
  const char* name;
};
std::string DurationIn(int64_t nanos, std::initializer_list<DurationUnit> units, const char* nanosecond);

// Throws ConditionError for a regular expression in a dialect that takes none.
std::string Write(const Condition& condition, const Dialect& dialect);
// Parse and Write in one.
std::string ReadCondition(std::string_view text, const Dialect& dialect = InfluxQL(), const KnownName& known = {});

// The text as an InfluxQL identifier between double quotes, with influxd's escapes.
std::string QuoteIdentifier(std::string_view name);
// The text as an InfluxQL string literal between single quotes, with influxd's escapes.
std::string QuoteText(std::string_view text);
// A pattern matching the text literally (its metacharacters escaped).
std::string RegexLiteral(std::string_view text);
// A pattern as it stands between "/"s for influxd and Flux: "/" as "\/", and a final
// literal backslash as \x5c so that none stands before the closing "/".
std::string PatternBody(std::string_view pattern);
// An instant in RFC 3339 at UTC, its fraction kept ("2024-01-31T16:00:00.5Z").
std::string InstantText(int64_t nanos);
// A time text of the forms history items take: a date and a time of day separated by "T"
// or a space, an optional fraction, and "Z" or a "+hh:mm"/"-hh:mm" offset; without one it
// is read in the service's zone. nullopt for anything else or a field out of range.
std::optional<int64_t> ReadTimeText(std::string_view text);

}  // namespace timeseries::influxql
