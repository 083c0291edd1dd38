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

std::string QuoteIdent(Dialect d, std::string_view name) {
  const char q = QuoteChar(d);
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back(q);
  for (char c : name) {
    if (c == q) out.push_back(q);
    out.push_back(c);
  }
  out.push_back(q);
  return out;
}

std::string GetField(Dialect d, std::string_view name) {
  if (IsQuotedIdent(name, QuoteChar(d))) return std::string(name);
  return QuoteIdent(d, name);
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
