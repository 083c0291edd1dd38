// Query options (JSON text) translated to SQL for each of the three dialects: the reads
// with their conditions, projection, grouping, order and window, and the counts, of a map
// holder and of a described table. An option
// is translated or refused with the service's own error, and every statement is sound SQL
// text: quoted identifiers and literals closed, and one bound parameter for each "?"
// outside them, so that no value of the option reaches the text itself.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/input.h"
#include "fuzz/quiet_log.h"
#include "lib/db/condition.h"
#include "lib/db/dialect.h"
#include "lib/db/query_option.h"
#include "lib/db/select.h"
#include "lib/errors/response_error.h"
#include "lib/json/json.h"
#include "lib/util/time_words.h"

namespace {

// The "?" marks outside quoted identifiers and literals; -1 when a quote is left open.
int Placeholders(db::Dialect d, std::string_view sql) {
  const char ident = db::QuoteChar(d);
  int marks = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    if (c == '?') {
      ++marks;
    } else if (c == ident || c == '\'') {
      // A doubled quote stands for itself; MySQL literals also take backslash escapes.
      bool backslashes = c == '\'' && d == db::Dialect::kMySQL;
      for (++i;; ++i) {
        if (i >= sql.size()) return -1;
        if (backslashes && sql[i] == '\\') {
          ++i;
        } else if (sql[i] == c) {
          if (i + 1 < sql.size() && sql[i + 1] == c) {
            ++i;
          } else {
            break;
          }
        }
      }
    }
  }
  return marks;
}

void CheckSound(db::Dialect d, const db::Sql& s) {
  int marks = Placeholders(d, s.text);
  fuzz::Check(marks >= 0, "quoted identifiers and literals are closed", s.text);
  fuzz::Check(static_cast<size_t>(marks) == s.params.size(), "one parameter per placeholder", s.text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json::value v;
  try {
    v = json::Parse(fuzz::Text(data, size));
  } catch (const std::invalid_argument&) {
    return 0;
  }
  // A read of a map holder, and one of a described table with time columns.
  static const util::timeword::ColumnFormats kColumns = {{"createTime", "datetime"}, {"day", "date"}, {"name", ""}};
  const db::ReadOptions reads[] = {{}, {nullptr, true, &kColumns}};
  for (db::Dialect d : {db::Dialect::kMySQL, db::Dialect::kPostgres, db::Dialect::kSQLite}) {
    const std::string table = db::QuoteIdent(d, "t");
    try {
      for (const db::ReadOptions& opts : reads) {
        db::QueryOption q = db::QueryOption::FromJson(v);
        db::QueryOption counted = q;
        CheckSound(d, db::RenderSelect(d, db::BuildRead(d, table, q, opts)));
        CheckSound(d, db::RenderCount(d, db::BuildConditions(d, table, counted, opts)));
      }
      if (v.is_object()) {
        if (const auto* filter = v.as_object().if_contains("filter"); filter != nullptr && filter->is_object()) {
          CheckSound(d, db::ConditionTranslator(d).Translate(filter->get_object()));
          // Strict mode reports what it drops and writes the same statement.
          std::vector<std::string> dropped;
          const db::Sql strict = db::ConditionTranslator(d).ReportDropped(&dropped).Translate(filter->get_object());
          if (strict.text != db::ConditionTranslator(d).Translate(filter->get_object()).text) __builtin_trap();
          // The walk that only checks reports what the writing one does.
          if (db::DroppedForms(d, filter->get_object()) != dropped) __builtin_trap();
        }
      }
    } catch (const errors::ResponseError&) {
    }
  }
  return 0;
}
