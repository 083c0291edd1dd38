/*
 * Each helper looks up the dialect's rules with RulesOf and passes the call on, so callers need
 * only the enum value and the quoting itself is decided by the rules.
 */
#include "lib/db/dialect.h"

#include "lib/db/rules.h"

namespace db {

std::string_view DialectName(Dialect d) { return RulesOf(d).name(); }

char QuoteChar(Dialect d) { return RulesOf(d).identifier_quote(); }

std::string QuoteIdent(Dialect d, std::string_view name) { return RulesOf(d).QuoteIdent(name); }

void AppendField(Dialect d, std::string& out, std::string_view name) { RulesOf(d).AppendField(out, name); }

std::string GetField(Dialect d, std::string_view name) { return RulesOf(d).Field(name); }

std::string QuoteLiteral(Dialect d, std::string_view text) { return RulesOf(d).QuoteLiteral(text); }

}  // namespace db
