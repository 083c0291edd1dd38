// Translation of a condition document (the "filter" of a query option) into the WHERE
// conditions of one statement.
//
// Conditions of one document are joined with AND. A plain value means equality, a list
// membership, a document holds operators ("$eq", "$ne", "$gt", "$gte", "$lt", "$lte",
// "$in", "$nin", "$regex", "$exists", "$not", "$or", "$and"). A dotted key addresses a path
// inside a JSON column, for equality only. "$regex" is a LIKE pattern, not a regular
// expression. Forms that are not understood add no condition; in strict mode each of them
// is also reported (ReportDropped, DroppedForms), so that a caller whose condition must
// hold can refuse a document that would select more than it says. Column names are always
// written as quoted identifiers and values always travel as bound parameters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/db/dialect.h"
#include "lib/db/sql.h"
#include "lib/json/json.h"
#include "lib/util/time_words.h"

namespace entity {
struct TableDesc;
}  // namespace entity

namespace db {

class Rules;

class ConditionTranslator {
 public:
  // `columns`: the column formats of a described table; its time columns (and, when a
  // column is not described, the standard time names) compare as times.
  explicit ConditionTranslator(Dialect dialect, const util::timeword::ColumnFormats* columns = nullptr);

  // The conditions of the document joined with AND; empty when it adds none.
  Sql Translate(const json::object& filter) const;

  // The walk of Translate without writing anything: what strict mode reports of the
  // document, for a caller that only refuses what would be dropped.
  void Check(const json::object& filter) const;

  // Strict mode: every form that adds no condition although it says something (an
  // operator whose value has the wrong kind, an "$or"/"$and" that is not a list or a
  // document, an alternative that is not a document or is empty, a group or a "$not"
  // that ends up empty, a field compared with an empty document) is appended to *dropped
  // as a short text naming the field and the form. Null turns it off (the default).
  ConditionTranslator& ReportDropped(std::vector<std::string>* dropped) {
    dropped_ = dropped;
    return *this;
  }

  // The table read: an equality of one of its columns whose index leaves out the rows
  // without a value (where the engine makes such an index) with texts that are not empty
  // also states the index's condition, so that the lookup takes the index. Null: none.
  ConditionTranslator& IndexesOf(const entity::TableDesc* table);
  // Whether equalities on the column state its index's condition.
  bool SkipsEmpty(std::string_view field) const;

  // Conditions being joined: each one is written straight into one statement piece, or
  // when `only_count` (Check) only counted.
  struct Conditions {
    explicit Conditions(const char* separator, bool only_count = false) : sep(separator), only_count(only_count) {}
    // The piece, with the separator written when a condition came before.
    Sql& Next() {
      if (count++ > 0) sql.text += sep;
      return sql;
    }
    // True when the condition is only counted: the caller then writes nothing.
    bool Counted() {
      if (!only_count) return false;
      ++count;
      return true;
    }
    Sql sql;
    int count = 0;
    const char* sep;
    bool only_count;
  };

  // The conditions of one key, appended to out.
  void Operator(std::string_view field, std::string_view key, const json::value& value, Conditions* out) const;

  // The column as compared with a value: the quoted column, or for a time value on MySQL
  // and SQLite the column written as the service's date text.
  std::string GetFieldByValue(std::string_view field, const json::value& value) const;
  void AppendFieldByValue(std::string& out, std::string_view field, const json::value& value) const;

  // The text value at a dotted path as an SQL expression (a name without "." unchanged).
  std::string JsonFilter(std::string_view name) const;

 private:
  void Plain(std::string_view field, const json::value& value, Conditions* out) const;
  void JsonEquality(std::string_view field, const json::value& value, Conditions* out) const;
  void Not(std::string_view field, const json::value& value, Conditions* out) const;
  // "$or" / "$and": the group's conditions, parenthesised, as one condition of out.
  void Group(const json::value& value, const char* joiner, Conditions* out) const;
  bool IsTimeValue(std::string_view field, const json::value& value) const;
  void Dropped(std::string_view field, std::string_view form) const;

  const Rules& rules_;
  const util::timeword::ColumnFormats* columns_;
  std::vector<std::string>* dropped_ = nullptr;
  std::vector<std::string_view> skipping_empty_;  // columns of the table's own description
};

// The forms of the document that translation would drop (strict mode); empty when every
// form it holds becomes a condition.
std::vector<std::string> DroppedForms(Dialect dialect, const json::object& filter);

// A value of the condition document as a bound parameter (lists and documents as JSON text).
Param ToParam(const json::value& v);

// The value's default text form: a text unchanged, numbers and booleans as written, null
// as "<nil>", lists and documents as JSON text.
std::string DefaultText(const json::value& v);

// The path inside a JSON document as its text: "$."a"."b"", each part a JSON string.
std::string JsonPathText(const std::vector<std::string_view>& path);

// The list without repeated elements, first occurrences kept in order.
std::vector<json::value> Distinct(const json::array& list);

// Appends "(?,?,...)" with the elements as parameters; an empty list gives "(NULL)".
void AppendList(Sql* out, const std::vector<json::value>& list);

}  // namespace db
