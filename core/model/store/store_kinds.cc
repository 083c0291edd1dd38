// Fields whose record-table column changes kind: the values that convert are kept, and a
// change that would lose some is refused before anything is written.
#include "core/model/store/store_kinds.h"

#include <vector>

#include "core/model/errors.h"
#include "core/model/store/layout.h"
#include "lib/db/client.h"
#include "lib/db/column_kind.h"
#include "lib/errors/response_error.h"

namespace model::store {

namespace store_kinds_detail {

const json::object* FieldDefinitionsOf(const json::object& definition) {
  const json::value* schema = definition.if_contains("schema");
  if (!schema || !schema->is_object()) return nullptr;
  const json::value* props = schema->get_object().if_contains("properties");
  return props && props->is_object() ? &props->get_object() : nullptr;
}

struct KindChange {
  entity::Column from;
  entity::Column to;
};

// The fields of both definitions whose columns differ in stored kind. A field that leaves
// or loses its column is the update flow's drop, not a change of kind.
std::vector<KindChange> ChangedKinds(const json::object& stored_definition, const json::object& definition) {
  std::vector<KindChange> out;
  const json::object* before = FieldDefinitionsOf(stored_definition);
  const json::object* after = FieldDefinitionsOf(definition);
  if (!before || !after) return out;
  for (const auto& [key, field] : *after) {
    if (key == "id") continue;
    const json::value* old_field = before->if_contains(key);
    if (!old_field) continue;
    auto from = layout::FieldColumn(key, *old_field);
    auto to = layout::FieldColumn(key, field);
    if (!from || !to || db::SameStoredKind(from->type, to->type)) continue;
    out.push_back({std::move(*from), std::move(*to)});
  }
  return out;
}

// The record table as it is stored for one change: its key and the column's present kind.
entity::TableDesc StoredColumn(const std::string& table, const KindChange& change) {
  entity::Column key;
  key.name = "id";
  key.primary_key = true;
  return entity::TableDesc{table, {key, change.from}, {}};
}

[[noreturn]] void RefuseLoss(const std::string& field, int64_t count) {
  throw errors::NewResponseWithField(400, field, model::codes::kValuesWouldBeLost,
                                     json::object{{"field", field}, {"count", count}},
                                     "字段[%s]有%d个值无法转换为新的类型", field, count);
}

}  // namespace store_kinds_detail

using namespace store_kinds_detail;

FieldKinds::FieldKinds(db::Client& db) : db_(db) {}

void FieldKinds::CheckFieldKinds(std::string_view project, const std::string& table,
                                 const json::object& stored_definition, const json::object& definition) const {
  for (const auto& change : ChangedKinds(stored_definition, definition)) {
    const int64_t lost = db_.CountUnconvertible(project, table, StoredColumn(table, change), change.to);
    if (lost > 0) RefuseLoss(change.to.name, lost);
  }
}

void FieldKinds::ChangeFieldKinds(std::string_view project, const std::string& table,
                                  const json::object& stored_definition, const json::object& definition) const {
  for (const auto& change : ChangedKinds(stored_definition, definition)) {
    try {
      db_.ChangeColumnKind(project, table, StoredColumn(table, change), change.to);
    } catch (const db::ValuesWouldBeLost& e) {
      // A record written since the check holds a value that does not convert.
      RefuseLoss(e.column(), e.lost());
    }
  }
}

}  // namespace model::store
