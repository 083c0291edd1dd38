// The caller texts of history queries, each through its reader and the service's writer.
// The first line chooses: "condition" reads the rest as a condition; "field", "group",
// "fill" and "order" as that key's text in a plain item; "time" as a time text; "item" as
// the JSON of one item; "cql" and "taos" as the JSON of one item for the Cassandra and
// TDengine statements. What the service writes is scanned by influxd's own rules
// (written out here, apart from the service's reader): texts and quoted names escape only
// \n, \\, \' and \", a regular expression after =~ or !~ escapes only "\/", and a
// statement holds a single ";" outside them, at its end. A condition written back reads
// as the same tree; an item's narrowing stands in its statement; a time text written back
// names the same instant. Each CQL statement has its quotes closed (a doubled quote stands
// for one) and every permitted record stands in it as a literal; each TDengine statement
// has its backticked names and texts closed and every permitted record stands in it.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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

// The ";" outside quoted identifiers, texts and regular expressions, scanned as influxd
// scans them; -1 when a literal is left open or holds an escape influxd refuses.
int Terminators(std::string_view s, bool* ends_with_one) {
  int count = 0;
  bool regex_next = false;  // right after =~ or !~ (blanks aside)
  size_t last = std::string_view::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    const char ch = s[i];
    if (ch == ' ' || ch == '\t' || ch == '\n') continue;
    if (ch == '"' || ch == '\'') {
      size_t j = i + 1;
      for (; j < s.size() && s[j] != ch; ++j) {
        if (s[j] == '\n') return -1;
        if (s[j] != '\\') continue;
        if (j + 1 >= s.size()) return -1;
        const char e = s[++j];
        if (e != 'n' && e != '\\' && e != '\'' && e != '"') return -1;
      }
      if (j >= s.size()) return -1;
      i = j;
      regex_next = false;
      continue;
    }
    if (ch == '/' && regex_next) {
      // Only "\/" escapes; another backslash stays and the next character is read alone.
      size_t j = i + 1;
      for (; j < s.size() && s[j] != '/'; ++j) {
        if (s[j] == '\\' && j + 1 < s.size() && s[j + 1] == '/') ++j;
      }
      if (j >= s.size()) return -1;
      i = j;
      regex_next = false;
      continue;
    }
    if (ch == ';') {
      ++count;
      last = i;
    }
    regex_next = ch == '~' && i > 0 && (s[i - 1] == '=' || s[i - 1] == '!');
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

// A plain item of model "m" (points a, b and p1), read and
// written as one statement that must be sound.
void PlainItem(json::object raw) {
  static const std::vector<std::string> kPoints = {"a", "b", "p1"};
  timeseries::influxql::Item item;
  try {
    item = timeseries::influxql::ReadItem(raw, 1, timeseries::influxql::ModelNames(&kPoints));
  } catch (const errors::ResponseError&) {
    return;
  }
  if (item.kind != timeseries::influxql::ItemKind::kPlain) return;
  const std::vector<timeseries::influxql::Condition> conjuncts = timeseries::influxql::NarrowingConjuncts(item);
  const std::string statement = timeseries::influxql::Statement(item, "p_" + item.model_id, conjuncts, "");
  bool one = false;
  fuzz::Check(Terminators(statement, &one) >= 0 && one, "an item gives one sound statement", statement);
  for (const auto& conjunct : conjuncts) {
    const std::string written = timeseries::influxql::Write(conjunct, timeseries::influxql::InfluxQL());
    fuzz::Check(statement.find(written) != std::string::npos, "the narrowing stands in the statement", statement);
  }
}

void Condition(const std::string& text) {
  namespace iq = timeseries::influxql;
  iq::Condition tree;
  try {
    tree = iq::ParseCondition(text);
  } catch (const iq::ConditionError&) {
    return;
  }
  const std::string written = iq::Write(tree, iq::InfluxQL());
  bool one = false;
  fuzz::Check(Terminators(written, &one) == 0, "a condition written back holds no statement end", written);
  iq::Condition again;
  try {
    again = iq::ParseCondition(written);
  } catch (const iq::ConditionError&) {
    fuzz::Fail("a condition written back is read again", written);
  }
  fuzz::Check(again == tree, "a condition written back reads as the same tree", written);
}

void TimeText(const std::string& text) {
  namespace iq = timeseries::influxql;
  const auto nanos = iq::ReadTimeText(text);
  if (!nanos) return;
  const std::string written = iq::InstantText(*nanos);
  fuzz::Check(iq::ReadTimeText(written) == nanos, "a time written back names the same instant", written);
  bool one = false;
  fuzz::Check(Terminators("'" + written + "'", &one) == 0, "a time written back is one closed text", written);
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
    Condition(text);
    return 0;
  }
  if (mode == "time") {
    TimeText(text);
    return 0;
  }
  if (mode == "field" || mode == "group") {
    PlainItem(json::object{{"tableId", "m"}, {mode == "field" ? "fields" : "group", json::array{json::value(text)}}});
    return 0;
  }
  if (mode == "fill" || mode == "order") {
    PlainItem(json::object{{"tableId", "m"}, {std::string(mode), text}});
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
  } else if (mode == "taos") {
    TaosItem(v.get_object());
  } else {
    PlainItem(v.get_object());
  }
  return 0;
}
