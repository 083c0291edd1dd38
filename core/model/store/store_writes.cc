// The writes of a model row with its relations: one transaction with the caller's step
// (the dashboard links), and after a missing database, table or column one repair and one
// more attempt; the id and title checks before them; the writes of the data acquisition
// on its transaction.
#include "core/model/store/store_writes.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/frame/errors.h"
#include "core/model/errors.h"
#include "core/model/store/store.h"
#include "core/model/store/store_support.h"
#include "lib/db/client.h"
#include "lib/db/error_class.h"
#include "lib/db/sql.h"
#include "lib/db/write_repair.h"
#include "lib/entity/kinds.h"
#include "lib/entity/model_id.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/naming/store_names.h"

namespace model::store {

namespace store_write_checks {

using support::kTable;
using support::Where;

std::string Trimmed(std::string_view s) {
  const auto blank = [](char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return out;
}

size_t CodePoints(std::string_view s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char ch) { return (ch & 0xC0) != 0x80; }));
}

// Whether the id is the name of a table the service keeps itself, or of an archive copy.
bool NamesServiceTable(std::string_view id) {
  const std::string lower = AsciiLower(id);
  if (lower.ends_with(kArchiveSuffix)) return true;
  for (std::string_view name : entity::FixedTableNames()) {
    const std::string table = AsciiLower(name);
    if (lower == table || lower == entity::ArchiveTableName(table)) return true;
  }
  return false;
}

bool FitsLimit(std::string_view name, entity::IdentifierLimit limit) {
  return (limit.bytes == 0 || name.size() <= limit.bytes) && (limit.chars == 0 || CodePoints(name) <= limit.chars);
}

[[noreturn]] void Taken(const std::string& id) {
  throw errors::New400Response(model::codes::kTakenID, "表标识[%s]已被占用", id);
}

[[noreturn]] void TakenAsKey(const std::string& id, const std::string& fault) {
  throw errors::New400Response(model::codes::kTakenID, "表标识[%s]已被占用: %s", id, fault);
}

// The ":"-prefixes of an id ("a:b:c": "a", "a:b").
std::vector<std::string> ColonPrefixes(const std::string& id) {
  std::vector<std::string> out;
  for (size_t at = id.find(':'); at != std::string::npos; at = id.find(':', at + 1)) out.push_back(id.substr(0, at));
  return out;
}

}  // namespace store_write_checks

namespace store_write_detail {

using support::kTable;
using support::kTableDashboard;
using support::kTableRelations;
using support::Where;

std::string DefinitionID(const json::object& definition) {
  const json::value* id = definition.if_contains("id");
  return id && id->is_string() ? std::string(id->get_string()) : std::string();
}

std::vector<db::Record> Typed(const std::vector<entity::Row>& rows, const entity::Schema& kind) {
  std::vector<db::Record> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(db::Record{r, &kind.Table()});
  return out;
}

void InsertRelations(db::SimpleClient& tx, const ctx::Context& c, std::string_view project,
                     const std::vector<entity::Row>& relations) {
  if (relations.empty()) return;
  auto records = Typed(relations, entity::TableRelations());
  tx.Create(c, project, kTableRelations, &records);
}

// An update or replace that carries `schema` derives the model's relations anew.
void ReplaceRelations(db::SimpleClient& tx, const ctx::Context& c, std::string_view project,
                      const json::object& definition, const std::vector<entity::Row>& relations) {
  if (!definition.contains("schema")) return;
  db::QueryOption q;
  q.filter = Where("tableId", json::string(DefinitionID(definition)));
  tx.DeleteFilter(c, project, kTableRelations, std::move(q));
  InsertRelations(tx, c, project, relations);
}

// A value for one column: typed by the layout's member, else as the JSON value stands.
entity::Value ColumnValue(const entity::TableDesc& layout, std::string_view column, const json::value& v) {
  if (v.is_null()) return {};
  if (layout.FindColumn(column)) return entity::RowFromJson(layout, json::object{{column, v}}).Get(column);
  if (v.is_string()) return std::string(v.get_string());
  if (v.is_bool()) return v.get_bool();
  if (v.is_int64()) return v.get_int64();
  if (v.is_number()) return v.to_number<double>();
  return json::Marshal(v);
}

}  // namespace store_write_detail

using namespace store_write_detail;

RowWrites::RowWrites(db::Client& db) : db_(db) {}

using namespace store_write_checks;

void RowWrites::CheckID(const ctx::Context& c, std::string_view project, const std::string& id,
                        const std::string& old_id) const {
  if (Trimmed(id).empty()) throw errors::New400Response(model::codes::kBlankID, "");
  if (!entity::ModelIdCharacters(id) || CodePoints(id) > kMaxModelIDLength ||
      !FitsLimit(id + std::string(kArchiveSuffix), db_.identifier_limit())) {
    throw errors::New400Response(model::codes::kBadID, "");
  }
  // Checked also against the old id: a PUT of an unknown id inserts the model.
  if (NamesServiceTable(id)) Taken(id);
  // The model's Redis keys must not take the shape of another key: a cache's, or one with
  // a suffix the caches add.
  if (const std::string fault = naming::ModelIdFault(id, {}); !fault.empty()) TakenAsKey(id, fault);
  if (id == old_id) return;
  RefuseMeetingKeys(c, project, id);
  // The id names a table: the models must differ as the engine's table names do.
  int64_t n = 0;
  try {
    n = db_.CountWhere(c, project, kTable, db_.SameTableName("id", id));
  } catch (...) {
    if (!db::ReadsAsEmpty(db_, project, std::current_exception())) throw;
  }
  if (n > 0) Taken(id);
}

void RowWrites::RefuseMeetingKeys(const ctx::Context& c, std::string_view project, const std::string& id) const {
  // The models whose id is a ":"-prefix of this one, or this one + ":" + more. The pattern
  // may match more ("_" matches any character, MySQL ignores letter case): the exact rule
  // decides.
  json::array alternatives{json::object{{"id", json::object{{"$regex", "^" + id + ":"}}}}};
  if (const std::vector<std::string> prefixes = ColonPrefixes(id); !prefixes.empty()) {
    alternatives.push_back(json::object{{"id", json::object{{"$in", support::TextList(prefixes)}}}});
  }
  std::vector<std::string> others;
  try {
    for (const auto& row : support::ReadKind(db_, c, project, entity::TableSchema(),
                                             json::object{{"$or", std::move(alternatives)}}, json::object{{"id", 1}})) {
      others.push_back(row.Text("id"));
    }
  } catch (...) {
    if (!db::ReadsAsEmpty(db_, project, std::current_exception())) throw;
  }
  if (const std::string fault = naming::ModelIdFault(id, others); !fault.empty()) TakenAsKey(id, fault);
}

void RowWrites::CheckTitle(const ctx::Context& c, std::string_view project, const std::string& id,
                           const std::string& title, const std::string& catalog_id) const {
  if (Trimmed(title).empty()) throw errors::New400Response(errors::codes::kBlankName, "");
  db::QueryOption q;
  q.filter = Where("id", json::object{{"$ne", id}});
  q.filter["title"] = title;
  if (!catalog_id.empty()) q.filter["catalog"] = catalog_id;
  if (db_.Count(c, project, kTable, std::move(q), &entity::TableSchema().Table()) > 0) {
    throw errors::New400Response(errors::codes::kNameTaken, "名称[%s]已被占用", title);
  }
}


void RowWrites::RunWrap(const ctx::Context& c, std::string_view project, const layout::DynamicRow* row,
                        bool with_asset_table, const Migrations& migrations,
                        const std::function<void(db::SimpleClient&)>& tx) {
  if (row == nullptr || !row->layout) throw errors::New400Response(frame::codes::kNoRow, "");
  const auto attempt = [&] {
    const Migration* running = nullptr;  // a migration's failure answers its own code
    try {
      db_.Transaction([&](db::SimpleClient& t) {
        for (const Migration& m : migrations) {
          running = &m;
          t.UpdateTable(ctx::Background(), project, m.table, *m.layout);
        }
        running = nullptr;
        tx(t);
      });
    } catch (...) {
      const std::exception_ptr err = std::current_exception();
      // Another write of the same title won the race past the title check.
      if (!running && db::IsDuplicateOn(err, entity::TableSchema().Table(), entity::kModelTitleIndex)) {
        throw errors::NewResponseWithField(400, "title", errors::codes::kNameTaken, json::object(), "名称[%s]已被占用",
                                           row->row.Text("title"));
      }
      throw errors::Wrap400Err(err, running ? running->code : errors::codes::kWriteFailed);
    }
  };
  // `table` itself is migrated by the model logic with the model's own layout.
  std::vector<const entity::Schema*> links;
  if (with_asset_table) links.push_back(&entity::TableRecord());
  links.push_back(&entity::TableDashboard());
  links.push_back(&entity::TableRelations());
  db::WriteRepairingOnce(db_, c, project, links, db::RepairColumns::kYes, attempt);
}

void RowWrites::CreateWrap(const ctx::Context& c, std::string_view project, const layout::DynamicRow* row,
                           const json::object& definition, const std::vector<entity::Row>& relations,
                           const Migrations& migrations, const TxStep& linked) {
  RunWrap(c, project, row, true, migrations,
          [&](db::SimpleClient& tx) { CreateByTx(c, tx, project, *row, relations, linked); });
}

void RowWrites::DropLeftoverRecordTable(std::string_view project, const std::string& id) {
  if (db_.transactional_ddl()) return;  // a record table there commits with its model row
  db_.DropTable(project, id);
}

void RowWrites::UpdateWrap(const ctx::Context& c, std::string_view project, const std::string& id,
                           const layout::DynamicRow* row, const json::object& definition,
                           const json::object& column_updates, const std::vector<entity::Row>& relations,
                           const Migrations& migrations, const TxStep& linked) {
  RunWrap(c, project, row, false, migrations, [&](db::SimpleClient& tx) {
    tx.Update(c, project, kTable, id, db::Record{row->row, row->layout.get()});
    if (linked) linked(tx);
    ReplaceRelations(tx, c, project, definition, relations);
    if (column_updates.empty()) return;
    // A map of columns: every key is written, so a null clears its column.
    db::Record clear;
    for (const auto& [key, value] : column_updates) clear.row.Set(key, ColumnValue(*row->layout, key, value));
    errors::WithCode(frame::codes::kClearFailed, [&] {
      tx.Update(c, project, kTable, DefinitionID(definition), clear);
    });
  });
}

void RowWrites::ReplaceWrap(const ctx::Context& c, std::string_view project, const std::string& id,
                            const layout::DynamicRow* row, const json::object& definition,
                            const std::vector<entity::Row>& relations, const Migrations& migrations,
                            const TxStep& linked) {
  RunWrap(c, project, row, false, migrations, [&](db::SimpleClient& tx) {
    tx.Replace(c, project, kTable, id, db::Record{row->row, row->layout.get()});
    if (linked) linked(tx);
    ReplaceRelations(tx, c, project, definition, relations);
  });
}

void RowWrites::CreateByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project,
                           const layout::DynamicRow& row, const std::vector<entity::Row>& relations,
                           const TxStep& linked) {
  std::vector<db::Record> rows{db::Record{row.row, row.layout.get()}};
  tx.Create(c, project, kTable, &rows);
  if (linked) linked(tx);
  InsertRelations(tx, c, project, relations);
}

void RowWrites::DeleteByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project,
                           const std::string& id) {
  tx.DeleteByID(c, project, kTable, id);
  db::QueryOption q;
  q.filter = Where("tableId", json::string(id));
  tx.DeleteFilter(c, project, kTableRelations, std::move(q));
}

}  // namespace model::store
