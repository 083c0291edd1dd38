// The three SQL dialects the data-access layer speaks, and the identifier helpers of
// callers that name one. What each dialect writes differently is its rules (rules.h).
#pragma once

#include <string>
#include <string_view>

namespace db {

enum class Dialect { kMySQL, kPostgres, kSQLite };

// The dialect's name as the statements' rules choose by it: "mysql", "postgres", "sqlite".
std::string_view DialectName(Dialect d);

// The quote character of identifiers: a backtick on MySQL, a double quote elsewhere.
char QuoteChar(Dialect d);

// The name as one identifier of the dialect, quote characters inside doubled. A name that
// already is one such identifier is returned unchanged, so quoting twice changes nothing.
std::string GetField(Dialect d, std::string_view name);

// Appends GetField(d, name) to out.
void AppendField(Dialect d, std::string& out, std::string_view name);

// The name as one identifier, always quoted (no already-quoted test).
std::string QuoteIdent(Dialect d, std::string_view name);

// A text as a single-quoted SQL string literal, quotes inside doubled (and backslashes
// doubled on MySQL, whose default mode reads them as escapes).
std::string QuoteLiteral(Dialect d, std::string_view text);

}  // namespace db
