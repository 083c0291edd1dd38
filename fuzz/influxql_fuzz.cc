// The caller texts of history queries: a "where" or "otherCondition" condition through the
// condition reader, and a whole query item through the item reader and the statement
// writer. The first line chooses: "condition" reads the rest as a condition, "item" as the
// JSON of one item, "cql" as the JSON of one item for the Cassandra statements, "taos" for
// the TDengine statements. A condition
// is read or refused with ConditionError, and what it wrote reads back as itself; an item
// is read or refused with the service's own error, and its statement is one sound InfluxQL
// statement: quotes and regular expressions closed, a single ";" outside them at its end,
// and the item's narrowing standing in it. Each CQL statement has its quotes closed (a
// doubled quote stands for one) and a single ";" outside them at its end, and every
// permitted record stands in it as a literal. Each TDengine statement has its backticked
// names (a doubled backtick stands for one) and its texts (a "\" escaping the next character)
// closed and a single ";" outside them at its end, and every permitted record stands in it,
// as a literal when it is short, as its escaped suffix pattern when it is long.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/timeseries/cassandra/builder.h"
#include "core/timeseries/influxql/condition.h"
#include "core/timeseries/influxql/items.h"
#include "core/timeseries/tdengine/builder.h"
#include "fuzz/check.h"
#include "fuzz/input.h"
#include "fuzz/quiet_log.h"
#include "lib/errors/response_error.h"
#include "lib/json/json.h"
#include "lib/tsdb/tdengine/client.h"

namespace {

// The ";" outside quoted identifiers, texts and regular expressions; -1 when one is left
// open. A "/" opens a regular expression after =~ or !~ only.
int Terminators(std::string_view s, bool* ends_with_one) {
  int count = 0;
  char prev_op = 0;  // '~' right after =~ / !~ (blanks aside)
  size_t last = std::string_view::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    const char ch = s[i];
    if (ch == '"' || ch == '\'' || (ch == '/' && prev_op == '~')) {
      const char close = ch;
      size_t j = i + 1;
      for (; j < s.size() && s[j] != close; ++j) {
        if (s[j] == '\\') ++j;
      }
      if (j >= s.size()) return -1;
      i = j;
      prev_op = 0;
      continue;
    }
    if (ch == ';') {
      ++count;
      last = i;
    }
    if (ch == ' ') continue;
    prev_op = (ch == '~' && i > 0 && (s[i - 1] == '=' || s[i - 1] == '!')) ? '~' : 0;
  }
  *ends_with_one = count == 1 && last == s.size() - 1;
  return count;
}

// The ";" of a CQL statement outside its quoted names and literals; -1 when one is left open.
int CqlTerminators(std::string_view s, bool* ends_with_one) {
  int count = 0;
  size_t last = std::string_view::npos;
  char open = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char ch = s[i];
    if (open != 0) {
      if (ch == open) open = 0;  // a doubled quote closes and opens again
      continue;
    }
    if (ch == '"' || ch == '\'') {
      open = ch;
    } else if (ch == ';') {
      ++count;
      last = i;
    }
  }
  if (open != 0) return -1;
  *ends_with_one = count == 1 && last == s.size() - 1;
  return count;
}

void CqlItem(const json::object& raw) {
  std::vector<timeseries::cassandra::Query> queries;
  timeseries::convert::AliasMap aliases;
  try {
    queries = timeseries::cassandra::BuildQueries({raw}, "p", 100, aliases);
  } catch (const errors::ResponseError&) {
    return;
  }
  for (const auto& q : queries) {
    for (const auto& statement : q.statements) {
      bool one = false;
      fuzz::Check(CqlTerminators(statement, &one) >= 0 && one, "an item gives sound CQL statements", statement);
      if (auto it = raw.find("andDataId"); it != raw.end() && it->value().is_array()) {
        for (const auto& id : it->value().get_array()) {
          fuzz::Check(statement.find(timeseries::cassandra::QuoteText(id.get_string())) != std::string::npos,
                      "a permitted record stands in the statement", statement);
        }
      }
    }
  }
}

// The ";" of a TDengine statement outside its backticked names and quoted texts; -1 when
// one is left open.
int TaosTerminators(std::string_view s, bool* ends_with_one) {
  int count = 0;
  size_t last = std::string_view::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    const char ch = s[i];
    if (ch == '`') {
      size_t j = i + 1;  // a doubled backtick closes the name and opens it again
      while (j < s.size() && s[j] != '`') ++j;
      if (j >= s.size()) return -1;
      i = j;
    } else if (ch == '\'' || ch == '"') {
      size_t j = i + 1;
      for (; j < s.size() && s[j] != ch; ++j) {
        if (s[j] == '\\') ++j;
      }
      if (j >= s.size()) return -1;
      i = j;
    } else if (ch == ';') {
      ++count;
      last = i;
    }
  }
  *ends_with_one = count == 1 && last == s.size() - 1;
  return count;
}

void TaosItem(const json::object& raw) {
  std::vector<timeseries::tdengine::Statement> statements;
  timeseries::convert::AliasMap aliases;
  try {
    statements = timeseries::tdengine::BuildStatements({raw}, "p", 100, aliases);
  } catch (const errors::ResponseError&) {
    return;
  }
  for (const auto& st : statements) {
    bool one = false;
    fuzz::Check(TaosTerminators(st.text, &one) >= 0 && one, "an item gives sound TDengine statements", st.text);
    if (auto it = raw.find("andDataId"); it != raw.end() && it->value().is_array()) {
      for (const auto& id : it->value().get_array()) {
        const std::string_view text = id.get_string();
        const std::string form = text.size() > 18 ? timeseries::tdengine::LikeSuffix(text) : tsdb::tdengine::QuoteText(text);
        fuzz::Check(st.text.find(form) != std::string::npos, "a permitted record stands in the statement", st.text);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::Text(data, size);
  const std::string_view mode = fuzz::NextLine(input);
  const std::string text(input);
  if (mode == "condition") {
    std::string written;
    try {
      written = timeseries::influxql::ReadCondition(text);
    } catch (const timeseries::influxql::ConditionError&) {
      return 0;
    }
    bool one = false;
    fuzz::Check(Terminators(written, &one) == 0, "a condition written back holds no statement end", written);
    std::string again;
    try {
      again = timeseries::influxql::ReadCondition(written);
    } catch (const timeseries::influxql::ConditionError&) {
      fuzz::Fail("a condition written back is read again", written);
    }
    fuzz::Check(again == written, "a condition written back reads as itself", written);
    return 0;
  }
  if (mode != "item" && mode != "cql" && mode != "taos") return 0;
  json::value v;
  try {
    v = json::Parse(text);
  } catch (const std::invalid_argument&) {
    return 0;
  }
  if (!v.is_object()) return 0;
  if (mode == "cql") {
    CqlItem(v.get_object());
    return 0;
  }
  if (mode == "taos") {
    TaosItem(v.get_object());
    return 0;
  }
  timeseries::influxql::Item item;
  try {
    item = timeseries::influxql::ReadItem(v.get_object(), 1);
  } catch (const errors::ResponseError&) {
    return 0;
  }
  if (item.kind != timeseries::influxql::ItemKind::kPlain) return 0;
  const std::vector<std::string> conjuncts = timeseries::influxql::NarrowingConjuncts(item);
  const std::string statement = timeseries::influxql::Statement(
      item, timeseries::influxql::QuoteIdentifier("p_" + item.model_id), conjuncts, "");
  bool one = false;
  fuzz::Check(Terminators(statement, &one) >= 0 && one, "an item gives one sound statement", statement);
  for (const auto& conjunct : conjuncts) {
    fuzz::Check(statement.find(conjunct) != std::string::npos, "the narrowing stands in the statement", statement);
  }
  return 0;
}
