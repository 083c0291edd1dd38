// History query items as the InfluxQL builder reads them: each key checked for its type,
// caller text read into nodes checked against the model (fields, conditions, group, fill,
// order, limit, offset) and the record and department narrowing built as condition nodes,
// so that the statement is written by the service alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "core/timeseries/influxql/condition.h"
#include "lib/errors/response_error.h"
#include "lib/json/json.h"

namespace timeseries::influxql {

enum class ItemKind { kGeo, kInstant, kCalendar, kPlain, kSkipped };

// A time group of the item's `group`: "time(" count unit ")".
struct TimeGroup {
  int64_t count = 0;
  std::string unit;  // s m h d w (fixed), mo y q (calendar)
  int64_t Seconds() const;  // the fixed window's length; 0 for calendar units
};

// One element of `fields` as read: a data-point id (bare or double-quoted), or a known
// function over one id with numeric arguments, with an optional alias after "AS "/"as ".
struct FieldExpr {
  std::string function;  // lower-cased; empty for a bare id
  std::string id;
  std::vector<std::string> args;  // the numeric arguments after the id
  std::string alias;
};

struct Item {
  const json::object* raw = nullptr;
  ItemKind kind = ItemKind::kPlain;
  std::string model_id;   // `tablename` when text, else `tableId` when text
  std::string record_id;  // `id` as text; empty without `id`
  bool has_id = false, has_uid = false, has_department = false;
  std::vector<std::string> field_texts;  // the `fields` elements as sent (for the aliases)
  std::vector<FieldExpr> fields;         // none: every field ("*")
  std::vector<std::string> departments;  // the department tag alternatives
  std::optional<std::vector<std::string>> and_dept_id, and_data_id;
  std::vector<Condition> where;            // each text element of `where`, read
  std::optional<Condition> other_condition;  // the otherCondition elements read as one condition
  std::vector<std::string> group_tags;     // the tag names of `group`
  std::optional<TimeGroup> time_group;
  std::string fill, order, limit, offset;  // the clauses, empty when absent
  std::string sampling_type;               // `type` of an instant-sampling item
};

// The refusal of an item's key (or of one element of it), 400 naming the key and the
// 1-based positions.
errors::ResponseError ItemRefused(std::string_view key, size_t item, std::optional<size_t> element, std::string_view why);
// The refusal of a condition element (`element` nullopt for otherCondition): a literal
// compared with time that names no instant is 400/codes::kBadBound, anything else 400 naming the
// key; both name the item, key and element.
errors::ResponseError ConditionRefused(const ConditionError& e, std::string_view key, size_t item,
                                       std::optional<size_t> element);
// A decimal number as written: digits with an optional "-" and one ".".
bool IsPlainNumber(std::string_view s);

// The text elements of a list; a non-text element is refused naming the key and position.
std::vector<std::string> TextElements(const json::array& list, std::string_view key, size_t item);
// The department alternatives of `department`: its texts, or model id "_" department id
// for the object form (model id -> list); none for anything else.
std::vector<std::string> DepartmentIds(const json::value& department, size_t item);
// `andDeptId` or `andDataId` when it is a list: its texts; an empty list is
// 400/codes::kNoPermittedRecord.
std::optional<std::vector<std::string>> PermittedIds(const json::object& raw, std::string_view key, size_t item);

// A `group` text of the form "time(" count unit ")", nullopt for a text of another form.
// Refusals: 400 naming the group element for another unit (s m h d w mo y q are taken),
// 400/codes::kTimeGroupNumber for a count that is no whole number above 0.
std::optional<TimeGroup> TimeGroupOf(const std::string& text, size_t item, size_t element);

std::optional<FieldExpr> ParseField(std::string_view element);

// The names a model's conditions, fields and groups may use: time, the tags id and
// department, and the model's points. An empty list of points takes only those three.
KnownName ModelNames(const std::vector<std::string>* points);

// The model id of an item: `tablename` when text, else `tableId` when text.
std::string ModelIdOf(const json::object& item);

// The names the items of a model of `points` may use (ModelNames); with no map at hand,
// every name.
KnownName NamesOf(const PointsByModel* points, const std::string& model);

// The item's `where` elements and its otherCondition read against the model's names, for
// the builders that write them in another store's language: ConditionRefused for the first
// one that is not taken.
void CheckConditions(const json::object& raw, size_t position, const KnownName& known);

// Reads one item (its 1-based position in the list names it in refusals); `known` says which names
// it may use (ModelNames). Refusals are 400 ResponseErrors: codes::kFieldRefused (a field element,
// with {"index"}), codes::kIDWithoutModel (an id without a model), codes::kNoPermittedRecord (an
// empty andDeptId or andDataId), codes::kBadBound (a literal compared with time that names no
// instant), codes::kTimeGroupNumber (a time group's count), and 400 naming the key and position for
// a condition, group, fill or order the builder does not take or a non-text element of department,
// andDeptId, andDataId or otherCondition.
Item ReadItem(const json::object& raw, size_t position, const KnownName& known = {});

// The conjuncts that narrow an item to its record, departments and permitted records, in
// this order, each a complete condition.
std::vector<Condition> NarrowingConjuncts(const Item& item);

// The field list as written: " *" or " " + the fields joined by ", ".
std::string FieldList(const Item& item);

// "select <fields> from <measurement>" + condition + group + fill/order/limit/offset + ";".
// `conjuncts` are ANDed after " where " (after " and " when the item has `uid`).
std::string Statement(const Item& item, const std::string& measurement, const std::vector<Condition>& conjuncts,
                      const std::string& group_clause);

}  // namespace timeseries::influxql
