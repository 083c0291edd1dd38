#include "core/timeseries/influxql/condition.h"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <iterator>
#include <limits>

#include "lib/util/time_text.h"
#include "lib/util/time_value.h"
#include "lib/util/time_zone.h"

namespace timeseries::influxql {

namespace {

constexpr int kMaxDepth = 32;

enum class Tok { kIdent, kQuotedIdent, kText, kNumber, kDuration, kRegex, kOp, kOpen, kClose, kPlus, kMinus, kEnd };

struct Token {
  Tok kind = Tok::kEnd;
  std::string text;   // names and texts unescaped, the regex's pattern; the rest as written
  int64_t nanos = 0;  // a duration's length
};

// influxd's keywords: as bare names it refuses them, and so does this reader.
constexpr std::string_view kKeywords[] = {
    "all",         "alter",       "analyze",   "and",          "any",           "as",          "asc",
    "begin",       "by",          "cardinality", "create",     "continuous",    "database",    "databases",
    "default",     "delete",      "desc",      "destinations", "diagnostics",   "distinct",    "drop",
    "duration",    "end",         "every",     "exact",        "explain",       "field",       "for",
    "from",        "grant",       "grants",    "group",        "groups",        "in",          "inf",
    "insert",      "into",        "key",       "keys",         "kill",          "limit",       "measurement",
    "measurements", "name",       "offset",    "on",           "or",            "order",       "password",
    "policy",      "policies",    "privileges", "queries",     "query",         "read",        "replication",
    "resample",    "retention",   "revoke",    "select",       "series",        "set",         "shard",
    "shards",      "slimit",      "soffset",   "stats",        "subscription",  "subscriptions", "tag",
    "to",          "user",        "users",     "values",       "where",         "with",        "write",
    "true",        "false",       "fill",      "tz",           "now",           "not",         "time",
    "null",        "none",        "previous",  "linear"};

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

bool IsKeyword(std::string_view word) {
  const std::string lower = Lower(word);
  return std::find(std::begin(kKeywords), std::end(kKeywords), lower) != std::end(kKeywords);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsNameChar(char c) { return IsLetter(c) || IsDigit(c) || c == '_'; }
// influxd's whitespace; anything else between tokens is refused.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }

constexpr std::string_view kMicro = "\xC2\xB5";  // µ

// A duration as influxd reads one: whole numbers each with a unit (ns, u, µ, ms, s, m, h,
// d, w), one after another. nullopt when it is none or too long to count.
std::optional<int64_t> DurationNanos(std::string_view d) {
  if (d.empty()) return std::nullopt;
  __int128 total = 0;
  size_t at = 0;
  while (at < d.size()) {
    const size_t digits = at;
    while (at < d.size() && IsDigit(d[at])) ++at;
    if (at == digits || at - digits > 19) return std::nullopt;
    __int128 n = 0;
    for (size_t i = digits; i < at; ++i) n = n * 10 + (d[i] - '0');
    int64_t unit = 0;
    const std::string_view rest = d.substr(at);
    if (rest.rfind("ns", 0) == 0) {
      unit = 1, at += 2;
    } else if (rest.rfind("ms", 0) == 0) {
      unit = 1'000'000, at += 2;
    } else if (rest.rfind(kMicro, 0) == 0) {
      unit = 1'000, at += kMicro.size();
    } else if (!rest.empty()) {
      switch (rest[0]) {
        case 'u': unit = 1'000; break;
        case 's': unit = 1'000'000'000; break;
        case 'm': unit = 60'000'000'000; break;
        case 'h': unit = 3'600'000'000'000; break;
        case 'd': unit = 86'400'000'000'000; break;
        case 'w': unit = 604'800'000'000'000; break;
        default: return std::nullopt;
      }
      ++at;
    } else {
      return std::nullopt;
    }
    total += n * unit;
    if (total > std::numeric_limits<int64_t>::max()) return std::nullopt;
  }
  return int64_t(total);
}

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  // `regex_next`: after =~ or !~ a "/" opens a regular expression.
  Token Next(bool regex_next) {
    while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
    if (pos_ >= text_.size()) return {Tok::kEnd, ""};
    const char ch = text_[pos_];
    if (ch == '(') return ++pos_, Token{Tok::kOpen, "("};
    if (ch == ')') return ++pos_, Token{Tok::kClose, ")"};
    if (ch == '+') return ++pos_, Token{Tok::kPlus, "+"};
    if (ch == '-') return ++pos_, Token{Tok::kMinus, "-"};
    if (ch == '"') return Quoted('"', Tok::kQuotedIdent);
    if (ch == '\'') return Quoted('\'', Tok::kText);
    if (ch == '/' && regex_next) return Regex();
    if (IsDigit(ch)) return NumberOrDuration();
    if (IsLetter(ch) || ch == '_') {
      const size_t start = pos_;
      while (pos_ < text_.size() && IsNameChar(text_[pos_])) ++pos_;
      return {Tok::kIdent, std::string(text_.substr(start, pos_ - start))};
    }
    for (std::string_view op : {"=~", "!~", "!=", "<>", "<=", ">=", "=", "<", ">"}) {
      if (text_.substr(pos_, op.size()) == op) {
        pos_ += op.size();
        return {Tok::kOp, std::string(op)};
      }
    }
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7f) throw ConditionError("条件中不能使用该字符");
    throw ConditionError("条件中不能使用字符 '" + std::string(1, ch) + "'");
  }

 private:
  // Texts and quoted names: only \n, \\, \' and \" escape; a raw newline ends nothing.
  Token Quoted(char quote, Tok kind) {
    std::string out;
    for (++pos_; pos_ < text_.size(); ++pos_) {
      const char ch = text_[pos_];
      if (ch == quote) {
        ++pos_;
        return {kind, out};
      }
      if (ch == '\n') throw ConditionError("条件的引号中不能换行");
      if (ch == '\\') {
        if (pos_ + 1 >= text_.size()) break;
        const char next = text_[++pos_];
        if (next == 'n') {
          out += '\n';
        } else if (next == '\\' || next == '\'' || next == '"') {
          out += next;
        } else {
          throw ConditionError("条件的引号中只能转义 \\n \\\\ \\' \\\"");
        }
        continue;
      }
      out += ch;
    }
    throw ConditionError("条件中的引号没有结束");
  }

  // Between "/"s only "\/" escapes; any other backslash stays, and what follows it is read
  // on its own.
  Token Regex() {
    std::string out;
    for (++pos_; pos_ < text_.size(); ++pos_) {
      const char ch = text_[pos_];
      if (ch == '/') {
        ++pos_;
        return {Tok::kRegex, out};
      }
      if (ch == '\n') break;
      if (ch == '\\' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
        out += '/';
        ++pos_;
        continue;
      }
      out += ch;
    }
    throw ConditionError("条件中的正则表达式没有结束");
  }

  // Digits with an optional fraction; digits followed by units are a duration.
  Token NumberOrDuration() {
    const size_t start = pos_;
    while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
    bool fraction = false;
    if (pos_ + 1 < text_.size() && text_[pos_] == '.' && IsDigit(text_[pos_ + 1])) {
      fraction = true;
      ++pos_;
      while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
    }
    const std::string number(text_.substr(start, pos_ - start));
    const auto unit_next = [&] {
      return pos_ < text_.size() && (IsLetter(text_[pos_]) || text_.substr(pos_, kMicro.size()) == kMicro);
    };
    if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == '_')) {
      throw ConditionError("条件中的数字无法识别: " + number + text_[pos_]);
    }
    if (!unit_next()) {
      if (!fraction && number.size() > 19) throw ConditionError("条件中的整数过大: " + number);
      return {Tok::kNumber, number};
    }
    std::string duration = number;
    while (pos_ < text_.size() && (IsNameChar(text_[pos_]) || text_.substr(pos_, kMicro.size()) == kMicro)) {
      const size_t n = text_.substr(pos_, kMicro.size()) == kMicro ? kMicro.size() : 1;
      duration += text_.substr(pos_, n);
      pos_ += n;
    }
    const auto nanos = fraction ? std::nullopt : DurationNanos(duration);
    if (!nanos) throw ConditionError("条件中的时长无法识别: " + duration);
    return {Tok::kDuration, duration, *nanos};
  }

  std::string_view text_;
  size_t pos_ = 0;
};

Op OpOf(std::string_view op) {
  if (op == "=") return Op::kEq;
  if (op == "!=" || op == "<>") return Op::kNe;
  if (op == "<") return Op::kLt;
  if (op == "<=") return Op::kLe;
  if (op == ">") return Op::kGt;
  if (op == ">=") return Op::kGe;
  if (op == "=~") return Op::kMatch;
  return Op::kNotMatch;
}

std::string_view OpText(Op op) {
  switch (op) {
    case Op::kEq: return "=";
    case Op::kNe: return "!=";
    case Op::kLt: return "<";
    case Op::kLe: return "<=";
    case Op::kGt: return ">";
    case Op::kGe: return ">=";
    case Op::kMatch: return "=~";
    case Op::kNotMatch: return "!~";
  }
  return "=";
}

bool ValidPattern(const std::string& pattern) {
  // \Q...\E quotes what follows, so a final backslash could not be rewritten safely.
  if (pattern.find("\\Q") != std::string::npos || pattern.find('\n') != std::string::npos) return false;
  RE2::Options options;
  options.set_log_errors(false);
  const RE2 re(pattern, options);
  return re.ok();
}

class Parser {
 public:
  Parser(std::string_view text, const KnownName& known) : known_(known), lex_(text) { Advance(false); }

  Condition Read() {
    Condition out = Expression(0);
    if (tok_.kind != Tok::kEnd) throw ConditionError("条件在 '" + tok_.text + "' 处无法识别");
    return out;
  }

 private:
  void Advance(bool regex_next) { tok_ = lex_.Next(regex_next); }
  bool IsWord(std::string_view word) const { return tok_.kind == Tok::kIdent && Lower(tok_.text) == word; }

  Condition Expression(int depth) {
    if (depth > kMaxDepth) throw ConditionError("条件的括号嵌套过深");
    std::vector<Condition> parts{Conjunction(depth)};
    while (IsWord("or")) {
      Advance(false);
      parts.push_back(Conjunction(depth));
    }
    return AnyOf(std::move(parts));
  }

  Condition Conjunction(int depth) {
    std::vector<Condition> parts{Unit(depth)};
    while (IsWord("and")) {
      Advance(false);
      parts.push_back(Unit(depth));
    }
    return AllOf(std::move(parts));
  }

  Condition Unit(int depth) {
    if (tok_.kind == Tok::kOpen) {
      Advance(false);
      Condition inner = Expression(depth + 1);
      if (tok_.kind != Tok::kClose) throw ConditionError("条件的括号不成对");
      Advance(false);
      return Grouped(std::move(inner));
    }
    return Comparison();
  }

  // The compared name: "time" (bare or quoted, any case) is the time column.
  std::string Name() {
    if (tok_.kind == Tok::kQuotedIdent) {
      std::string name = tok_.text;
      Advance(false);
      if (Lower(name) == "time") return "time";
      if (name.empty()) throw ConditionError("条件中的名称不能为空");
      return name;
    }
    if (tok_.kind != Tok::kIdent) throw ConditionError("条件应以字段、标签或 time 开始: '" + tok_.text + "'");
    std::string name = tok_.text;
    if (Lower(name) == "time") {
      Advance(false);
      return "time";
    }
    if (IsKeyword(name)) throw ConditionError("条件中不能使用 '" + name + "'");
    Advance(false);
    return name;
  }

  Condition Comparison() {
    std::string name = Name();
    const bool time = name == "time";
    if (!time && known_ && !known_(name)) throw ConditionError("模型中没有名称 '" + name + "'");
    if (tok_.kind != Tok::kOp) throw ConditionError("条件缺少比较符: " + name);
    const Op op = OpOf(tok_.text);
    const bool regex = op == Op::kMatch || op == Op::kNotMatch;
    if (regex && time) throw ConditionError("time 不能与正则表达式比较");
    Advance(regex);
    Literal value = time ? TimeLiteral() : regex ? RegexLiteralToken() : ValueLiteral();
    return Compare(std::move(name), op, std::move(value));
  }

  Literal RegexLiteralToken() {
    if (tok_.kind != Tok::kRegex) throw ConditionError("=~ 与 !~ 之后应为正则表达式");
    std::string pattern = tok_.text;
    if (!ValidPattern(pattern)) throw ConditionError("条件中的正则表达式无效: " + pattern);
    Advance(false);
    return Pattern(std::move(pattern));
  }

  // A number, after an optional "-".
  std::optional<std::string> SignedNumber() {
    std::string sign;
    if (tok_.kind == Tok::kMinus) {
      sign = "-";
      Advance(false);
      if (tok_.kind != Tok::kNumber) throw ConditionError("条件中的 '-' 之后应为数字");
    }
    if (tok_.kind != Tok::kNumber) return std::nullopt;
    std::string n = sign + tok_.text;
    Advance(false);
    return n;
  }

  Literal ValueLiteral() {
    if (tok_.kind == Tok::kText) {
      Literal l = Text(tok_.text);
      Advance(false);
      return l;
    }
    if (auto n = SignedNumber()) {
      Literal l;
      l.kind = Literal::Kind::kNumber;
      l.text = *n;
      return l;
    }
    throw ConditionError("条件的比较值应为文本或数字: '" + tok_.text + "'");
  }

  // A time text, a whole number of epoch nanoseconds, or now() +/- a duration.
  Literal TimeLiteral() {
    if (tok_.kind == Tok::kText) {
      const auto at = ReadTimeText(tok_.text);
      if (!at) throw BoundError("时间无法识别: '" + tok_.text + "'");
      Advance(false);
      return Instant(*at);
    }
    if (IsWord("now")) return Now();
    const std::string seen = tok_.text;
    const bool minus = tok_.kind == Tok::kMinus;
    if (minus) Advance(false);
    if (tok_.kind != Tok::kNumber) throw BoundError("时间应为时间文本、纳秒数或 now() 加减时长: '" + seen + "'");
    const std::string n = (minus ? "-" : "") + tok_.text;
    if (n.find('.') != std::string::npos) throw BoundError("时间的纳秒数应为整数: " + n);
    int64_t ns = 0;
    try {
      size_t used = 0;
      ns = std::stoll(n, &used);
      if (used != n.size()) throw std::invalid_argument(n);
    } catch (const std::exception&) {
      throw BoundError("时间的纳秒数过大: " + n);
    }
    Advance(false);
    return Instant(ns);
  }

  Literal Now() {
    Advance(false);
    if (tok_.kind != Tok::kOpen) throw BoundError("now 之后应为 ()");
    Advance(false);
    if (tok_.kind != Tok::kClose) throw BoundError("now 之后应为 ()");
    Advance(false);
    Literal l;
    l.kind = Literal::Kind::kNow;
    if (tok_.kind != Tok::kPlus && tok_.kind != Tok::kMinus) return l;
    const bool minus = tok_.kind == Tok::kMinus;
    Advance(false);
    if (tok_.kind != Tok::kDuration) throw BoundError(std::string("now() ") + (minus ? "-" : "+") + " 之后应为时长");
    l.text = (minus ? "-" : "+") + tok_.text;
    l.nanos = minus ? -tok_.nanos : tok_.nanos;
    Advance(false);
    return l;
  }

  const KnownName& known_;
  Lexer lex_;
  Token tok_;
};

std::string InfluxInstant(int64_t nanos) { return QuoteText(InstantText(nanos)); }
std::string AsRead(int64_t, std::string_view as_read) { return std::string(as_read); }

void WriteTo(const Condition& c, const Dialect& d, std::string& out) {
  switch (c.kind) {
    case Condition::Kind::kGroup:
      out += '(';
      WriteTo(c.parts.at(0), d, out);
      out += ')';
      return;
    case Condition::Kind::kAnd:
    case Condition::Kind::kOr:
      for (size_t i = 0; i < c.parts.size(); ++i) {
        if (i) out += c.kind == Condition::Kind::kAnd ? " and " : " or ";
        WriteTo(c.parts[i], d, out);
      }
      return;
    case Condition::Kind::kCompare:
      break;
  }
  out += c.name == "time" ? d.time_name : d.identifier(c.name);
  out += ' ';
  out += OpText(c.op);
  out += ' ';
  const Literal& v = c.value;
  switch (v.kind) {
    case Literal::Kind::kText:
      out += d.text(v.text);
      break;
    case Literal::Kind::kNumber:
      out += v.text;
      break;
    case Literal::Kind::kRegex:
      if (!d.regex) throw ConditionError("条件中不能使用正则表达式 (=~ 与 !~)");
      out += '/' + PatternBody(v.text) + '/';
      break;
    case Literal::Kind::kInstant:
      out += d.instant(v.nanos);
      break;
    case Literal::Kind::kNow:
      out += d.now;
      if (!v.text.empty()) {
        out += v.nanos < 0 ? " - " : " + ";
        out += d.duration(v.nanos < 0 ? -v.nanos : v.nanos, std::string_view(v.text).substr(1));
      }
      break;
  }
}

int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int DaysIn(int64_t year, int64_t month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

Condition ParseCondition(std::string_view text, const KnownName& known) { return Parser(text, known).Read(); }

Condition Compare(std::string name, Op op, Literal value) {
  Condition c;
  c.kind = Condition::Kind::kCompare;
  c.name = std::move(name);
  c.op = op;
  c.value = std::move(value);
  return c;
}

Condition AllOf(std::vector<Condition> parts) {
  if (parts.size() == 1) return std::move(parts[0]);
  Condition c;
  c.kind = Condition::Kind::kAnd;
  c.parts = std::move(parts);
  return c;
}

Condition AnyOf(std::vector<Condition> parts) {
  if (parts.size() == 1) return std::move(parts[0]);
  Condition c;
  c.kind = Condition::Kind::kOr;
  c.parts = std::move(parts);
  return c;
}

Condition Grouped(Condition inner) {
  Condition c;
  c.kind = Condition::Kind::kGroup;
  c.parts.push_back(std::move(inner));
  return c;
}

Literal Text(std::string text) { return Literal{Literal::Kind::kText, std::move(text), 0}; }
Literal Pattern(std::string pattern) { return Literal{Literal::Kind::kRegex, std::move(pattern), 0}; }
Literal Instant(int64_t nanos) { return Literal{Literal::Kind::kInstant, "", nanos}; }

const Dialect& InfluxQL() {
  static const Dialect d{&QuoteIdentifier, &QuoteText, &InfluxInstant, &AsRead};
  return d;
}

std::string DurationIn(int64_t nanos, std::initializer_list<DurationUnit> units, const char* nanosecond) {
  for (const auto& unit : units) {
    if (nanos % unit.nanos == 0) return std::to_string(nanos / unit.nanos) + unit.name;
  }
  return std::to_string(nanos) + nanosecond;
}

std::string Write(const Condition& condition, const Dialect& dialect) {
  std::string out;
  WriteTo(condition, dialect, out);
  return out;
}

std::string ReadCondition(std::string_view text, const Dialect& dialect, const KnownName& known) {
  return Write(ParseCondition(text, known), dialect);
}

namespace {

std::string Quoted(std::string_view text, char quote) {
  std::string out(1, quote);
  for (char ch : text) {
    if (ch == '\n') {
      out += "\\n";
      continue;
    }
    if (ch == quote || ch == '\\') out += '\\';
    out += ch;
  }
  out += quote;
  return out;
}

}  // namespace

std::string QuoteIdentifier(std::string_view name) { return Quoted(name, '"'); }
std::string QuoteText(std::string_view text) { return Quoted(text, '\''); }

std::string RegexLiteral(std::string_view text) {
  std::string out;
  for (char ch : text) {
    if (ch == '\n') {
      out += "\\n";
      continue;
    }
    if (ch == '\0') {
      out += "\\x00";
      continue;
    }
    if (std::string_view("\\.+*?()|[]{}^$").find(ch) != std::string_view::npos) out += '\\';
    out += ch;
  }
  return out;
}

std::string PatternBody(std::string_view pattern) {
  std::string out;
  for (char ch : pattern) {
    if (ch == '/') {
      out += "\\/";
      continue;
    }
    out += ch;
  }
  // A valid pattern ends in an even run of backslashes: its last escaped backslash is
  // written as the byte it names.
  if (out.size() >= 2 && out.back() == '\\') {
    out.resize(out.size() - 2);
    out += "\\x5c";
  }
  return out;
}

std::string InstantText(int64_t nanos) {
  const util::timex::Instant at{std::chrono::nanoseconds(nanos)};
  return util::timex::FormatRFC3339(util::timex::Time(at, util::timex::Zone::UTC()));
}

std::optional<int64_t> ReadTimeText(std::string_view t) {
  // YYYY-MM-DD?hh:mm:ss[.f][zone]
  const auto digits = [&](size_t at, size_t n) -> std::optional<int64_t> {
    if (at + n > t.size()) return std::nullopt;
    int64_t v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (!IsDigit(t[i])) return std::nullopt;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  if (t.size() < 19 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != ' ') || t[13] != ':' ||
      t[16] != ':') {
    return std::nullopt;
  }
  const auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  const auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*year < 1678 || *year > 2261 || *month < 1 || *month > 12 || *day < 1 || *day > DaysIn(*year, *month) ||
      *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  size_t at = 19;
  int64_t fraction = 0;
  if (at < t.size() && t[at] == '.') {
    size_t n = 0;
    for (++at; at < t.size() && IsDigit(t[at]) && n < 9; ++at, ++n) fraction = fraction * 10 + (t[at] - '0');
    if (n == 0 || (at < t.size() && IsDigit(t[at]))) return std::nullopt;
    for (; n < 9; ++n) fraction *= 10;
  }
  std::optional<int64_t> offset;
  if (at < t.size() && t[at] == 'Z') {
    offset = 0;
    ++at;
  } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
    const auto oh = digits(at + 1, 2), om = digits(at + 4, 2);
    if (!oh || !om || at + 3 >= t.size() || t[at + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset = (t[at] == '-' ? -1 : 1) * (*oh * 3600 + *om * 60);
    at += 6;
  }
  if (at != t.size()) return std::nullopt;
  int64_t seconds = 0;
  if (offset) {
    seconds = DaysFromCivil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second - *offset;
  } else {
    // A local text: the service's zone decides its instant.
    seconds = util::timex::Time::Date(*year, *month, *day, *hour, *minute, *second, 0, util::timex::Zone::Local()).Unix();
  }
  const __int128 ns = __int128(seconds) * 1'000'000'000 + fraction;
  if (ns > std::numeric_limits<int64_t>::max() || ns < std::numeric_limits<int64_t>::min()) return std::nullopt;
  return int64_t(ns);
}

}  // namespace timeseries::influxql
