#include "core/timeseries/influxql/condition.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace timeseries::influxql {

namespace {

enum class Tok { kIdent, kQuotedIdent, kText, kNumber, kDuration, kRegex, kOp, kOpen, kClose, kPlus, kMinus, kEnd };

struct Token {
  Tok kind;
  std::string text;  // identifiers and texts unescaped; the rest as written
};

// Words that would start or join another statement part; none is taken as a name.
constexpr std::array<std::string_view, 24> kStatementWords = {
    "select", "from",  "into",  "drop",   "delete", "create", "alter", "grant", "revoke", "show", "kill", "insert",
    "group",  "order", "limit", "offset", "slimit", "soffset", "fill", "tz",    "by",     "on",   "with", "where"};

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

bool IsDurationUnit(std::string_view u) {
  return u == "ns" || u == "u" || u == "us" || u == "ms" || u == "s" || u == "m" || u == "h" || u == "d" || u == "w";
}

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  // `regex_next`: after =~ or !~ a "/" opens a regular expression.
  Token Next(bool regex_next) {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    if (pos_ >= text_.size()) return {Tok::kEnd, ""};
    const char ch = text_[pos_];
    if (ch == '(') return ++pos_, Token{Tok::kOpen, "("};
    if (ch == ')') return ++pos_, Token{Tok::kClose, ")"};
    if (ch == '+') return ++pos_, Token{Tok::kPlus, "+"};
    if (ch == '"') return Quoted('"', Tok::kQuotedIdent);
    if (ch == '\'') return Quoted('\'', Tok::kText);
    if (ch == '/' && regex_next) return Regex();
    if (std::isdigit(static_cast<unsigned char>(ch)) ||
        (ch == '-' && pos_ + 1 < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_ + 1])) && regex_next)) {
      return NumberOrDuration();
    }
    if (ch == '-') return ++pos_, Token{Tok::kMinus, "-"};
    if (std::isalpha(static_cast<unsigned char>(ch)) || ch == '_') {
      const size_t start = pos_;
      while (pos_ < text_.size() &&
             (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_')) {
        ++pos_;
      }
      return {Tok::kIdent, std::string(text_.substr(start, pos_ - start))};
    }
    for (std::string_view op : {"=~", "!~", "!=", "<>", "<=", ">=", "=", "<", ">"}) {
      if (text_.substr(pos_, op.size()) == op) {
        pos_ += op.size();
        return {Tok::kOp, std::string(op)};
      }
    }
    throw ConditionError("条件中不能使用字符 '" + std::string(1, ch) + "'");
  }

 private:
  Token Quoted(char quote, Tok kind) {
    std::string out;
    for (++pos_; pos_ < text_.size(); ++pos_) {
      const char ch = text_[pos_];
      if (ch == '\\' && pos_ + 1 < text_.size()) {
        out += text_[++pos_];
        continue;
      }
      if (ch == quote) {
        ++pos_;
        return {kind, out};
      }
      out += ch;
    }
    throw ConditionError("条件中的引号没有结束");
  }

  Token Regex() {
    std::string out;
    for (++pos_; pos_ < text_.size(); ++pos_) {
      const char ch = text_[pos_];
      if (ch == '\\' && pos_ + 1 < text_.size()) {
        out += ch;
        out += text_[++pos_];
        continue;
      }
      if (ch == '/') {
        ++pos_;
        return {Tok::kRegex, out};
      }
      if (ch == '\n' || ch == '\r') break;
      out += ch;
    }
    throw ConditionError("条件中的正则表达式没有结束");
  }

  Token NumberOrDuration() {
    const size_t start = pos_;
    if (text_[pos_] == '-') ++pos_;
    bool point = false;
    while (pos_ < text_.size()) {
      const char ch = text_[pos_];
      if (std::isdigit(static_cast<unsigned char>(ch))) {
        ++pos_;
      } else if (ch == '.' && !point) {
        point = true;
        ++pos_;
      } else {
        break;
      }
    }
    const std::string number(text_.substr(start, pos_ - start));
    if (number.back() == '.') throw ConditionError("条件中的数字不完整: " + number);
    // A duration: whole numbers with units, one after another (1h30m).
    size_t unit_start = pos_;
    while (pos_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    if (pos_ == unit_start) return {Tok::kNumber, number};
    std::string duration = number;
    while (true) {
      const std::string unit(text_.substr(unit_start, pos_ - unit_start));
      if (point || number[0] == '-' || !IsDurationUnit(unit)) throw ConditionError("条件中的时长无法识别: " + duration + unit);
      duration += unit;
      if (pos_ >= text_.size() || !std::isdigit(static_cast<unsigned char>(text_[pos_]))) break;
      const size_t digits = pos_;
      while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
      duration += std::string(text_.substr(digits, pos_ - digits));
      unit_start = pos_;
      while (pos_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[pos_]))) ++pos_;
      if (pos_ == unit_start) throw ConditionError("条件中的时长无法识别: " + duration);
    }
    return {Tok::kDuration, duration};
  }

  std::string_view text_;
  size_t pos_ = 0;
};

class Reader {
 public:
  Reader(std::string_view text, const Dialect& d) : d_(d), lex_(text) { Advance(false); }

  std::string Read() {
    std::string out = Expression(0);
    if (tok_.kind != Tok::kEnd) throw ConditionError("条件在 '" + tok_.text + "' 处无法识别");
    return out;
  }

 private:
  void Advance(bool regex_next) { tok_ = lex_.Next(regex_next); }

  bool IsWord(std::string_view word) const { return tok_.kind == Tok::kIdent && Lower(tok_.text) == word; }

  std::string Expression(int depth) {
    if (depth > 32) throw ConditionError("条件的括号嵌套过深");
    std::string out = Conjunction(depth);
    while (IsWord("or")) {
      Advance(false);
      out += " or " + Conjunction(depth);
    }
    return out;
  }

  std::string Conjunction(int depth) {
    std::string out = Unit(depth);
    while (IsWord("and")) {
      Advance(false);
      out += " and " + Unit(depth);
    }
    return out;
  }

  std::string Unit(int depth) {
    if (tok_.kind == Tok::kOpen) {
      Advance(false);
      std::string inner = Expression(depth + 1);
      if (tok_.kind != Tok::kClose) throw ConditionError("条件的括号不成对");
      Advance(false);
      return "(" + inner + ")";
    }
    return Comparison();
  }

  std::string Operand() {
    if (tok_.kind == Tok::kQuotedIdent) {
      std::string name = d_.identifier(tok_.text);
      Advance(false);
      return name;
    }
    if (tok_.kind != Tok::kIdent) throw ConditionError("条件应以字段、标签或 time 开始: '" + tok_.text + "'");
    const std::string lower = Lower(tok_.text);
    if (std::find(kStatementWords.begin(), kStatementWords.end(), lower) != kStatementWords.end() || lower == "and" ||
        lower == "or" || lower == "now") {
      throw ConditionError("条件中不能使用 '" + tok_.text + "'");
    }
    std::string name = lower == "time" ? d_.time_name : d_.identifier(tok_.text);
    Advance(false);
    return name;
  }

  std::string Comparison() {
    std::string left = Operand();
    if (tok_.kind != Tok::kOp) throw ConditionError("条件缺少比较符: " + left);
    const std::string op = tok_.text;
    const bool regex = op == "=~" || op == "!~";
    if (regex && !d_.regex) throw ConditionError("条件中不能使用 " + op);
    Advance(true);
    if (d_.epoch_milliseconds && left == d_.time_name && tok_.kind == Tok::kNumber) {
      const std::string n = tok_.text;
      if (n.size() <= 6 || n.find('.') != std::string::npos || n[0] == '-') {
        throw ShortEpoch("时间条件的纳秒数无法识别: " + n);
      }
      Advance(false);
      return left + " " + op + " " + n.substr(0, n.size() - 6);
    }
    return left + " " + op + " " + Literal(regex);
  }

  std::string Literal(bool regex) {
    Token t = tok_;
    if (regex) {
      if (t.kind != Tok::kRegex) throw ConditionError("=~ 与 !~ 之后应为正则表达式");
      Advance(false);
      return "/" + t.text + "/";
    }
    switch (t.kind) {
      case Tok::kText:
        Advance(false);
        return d_.text(t.text);
      case Tok::kNumber:
      case Tok::kDuration:
        Advance(false);
        return t.text;
      case Tok::kIdent:
        if (Lower(t.text) == "now") return Now();
        [[fallthrough]];
      default:
        throw ConditionError("条件的比较值无法识别: '" + t.text + "'");
    }
  }

  std::string Now() {
    Advance(false);
    if (tok_.kind != Tok::kOpen) throw ConditionError("now 之后应为 ()");
    Advance(false);
    if (tok_.kind != Tok::kClose) throw ConditionError("now 之后应为 ()");
    Advance(false);
    if (tok_.kind != Tok::kPlus && tok_.kind != Tok::kMinus) return d_.now;
    const std::string sign = tok_.text;
    Advance(true);
    if (tok_.kind != Tok::kDuration) throw ConditionError("now() " + sign + " 之后应为时长");
    std::string out = d_.now + " " + sign + " " + tok_.text;
    Advance(false);
    return out;
  }

  const Dialect& d_;
  Lexer lex_;
  Token tok_;
};

}  // namespace

std::string ReadCondition(std::string_view text) {
  static const Dialect influxql{&QuoteIdentifier, &QuoteText};
  return Reader(text, influxql).Read();
}

std::string ReadCondition(std::string_view text, const Dialect& dialect) { return Reader(text, dialect).Read(); }

std::string QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char ch : name) {
    if (ch == '"' || ch == '\\') out += '\\';
    if (ch == '\n') {
      out += "\\n";
      continue;
    }
    out += ch;
  }
  out += '"';
  return out;
}

std::string QuoteText(std::string_view text) {
  std::string out = "'";
  for (char ch : text) {
    if (ch == '\'' || ch == '\\') out += '\\';
    if (ch == '\n') {
      out += "\\n";
      continue;
    }
    out += ch;
  }
  out += '\'';
  return out;
}

std::string RegexLiteral(std::string_view text) {
  std::string out;
  for (char ch : text) {
    if (std::string_view("\\.+*?()|[]{}^$/").find(ch) != std::string_view::npos) out += '\\';
    if (ch == '\n') {
      out += "\\n";
      continue;
    }
    out += ch;
  }
  return out;
}

}  // namespace timeseries::influxql
