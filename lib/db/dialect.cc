#include "lib/db/dialect.h"

namespace db {

std::string_view DialectName(Dialect d) {
  switch (d) {
    case Dialect::kMySQL:
      return "mysql";
    case Dialect::kPostgres:
      return "postgres";
    case Dialect::kSQLite:
      return "sqlite";
  }
  return "";
}

char QuoteChar(Dialect d) { return d == Dialect::kMySQL ? '`' : '"'; }

namespace {

bool IsQuotedIdent(std::string_view name, char q) {
  if (name.size() < 2 || name.front() != q || name.back() != q) return false;
  std::string_view inner = name.substr(1, name.size() - 2);
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] != q) continue;
    if (i + 1 >= inner.size() || inner[i + 1] != q) return false;
    ++i;
  }
  return true;
}

}  // namespace

namespace dialect_detail {

void AppendQuoted(char q, std::string& out, std::string_view name) {
  out.push_back(q);
  for (size_t start = 0;;) {
    const size_t at = name.find(q, start);
    if (at == std::string_view::npos) {
      out.append(name.substr(start));
      break;
    }
    out.append(name.substr(start, at + 1 - start));
    out.push_back(q);  // a quote inside the name is doubled
    start = at + 1;
  }
  out.push_back(q);
}

}  // namespace dialect_detail

std::string QuoteIdent(Dialect d, std::string_view name) {
  std::string out;
  out.reserve(name.size() + 4);
  dialect_detail::AppendQuoted(QuoteChar(d), out, name);
  return out;
}

void AppendField(Dialect d, std::string& out, std::string_view name) {
  if (IsQuotedIdent(name, QuoteChar(d))) {
    out.append(name);
  } else {
    dialect_detail::AppendQuoted(QuoteChar(d), out, name);
  }
}

std::string GetField(Dialect d, std::string_view name) {
  std::string out;
  out.reserve(name.size() + 4);
  AppendField(d, out, name);
  return out;
}

std::string QuoteLiteral(Dialect d, std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out.push_back('\'');
    if (c == '\\' && d == Dialect::kMySQL) out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

}  // namespace db
