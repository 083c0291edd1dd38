// Writes of the data-access client: inserts, deletes, the partial update family, the
// full-row replace family, their healing twins, and the key-conflict upsert. The client
// writes the times that a record type marks as storage-filled.
#include <algorithm>
#include <chrono>

#include "lib/db/client_impl.h"
#include "lib/db/error_class.h"
#include "lib/db/rules.h"
#include "lib/db/sql_error.h"
#include "lib/db/values.h"
#include "lib/errors/errors.h"
#include "lib/util/time_value.h"

namespace db::detail {

namespace writes_detail {

bool IsZero(const entity::Value& v) {
  struct Visitor {
    bool operator()(std::monostate) const { return true; }
    bool operator()(const std::string& s) const { return s.empty(); }
    bool operator()(bool b) const { return !b; }
    bool operator()(int64_t i) const { return i == 0; }
    bool operator()(uint64_t u) const { return u == 0; }
    bool operator()(double d) const { return d == 0; }
    bool operator()(const entity::Time& t) const { return t.IsZero(); }
  };
  return std::visit(Visitor{}, v);
}

// The key column of a typed record ("id" for maps).
std::string KeyColumn(const Record& r) {
  if (r.type) {
    for (const auto& c : r.type->columns) {
      if (c.primary_key) return c.name;
    }
  }
  return "id";
}

// The record type of a list: its first record's.
const entity::TableDesc* TypeOf(const std::vector<Record>& items) {
  return items.empty() ? nullptr : items.front().type;
}

// The record's own key when it is a typed record whose key is set.
const entity::Value* OwnKey(const Record& r) {
  if (!r.type) return nullptr;
  const entity::Value& v = r.row.Get(KeyColumn(r));
  return IsZero(v) ? nullptr : &v;
}

// The current time as storage fills it, in whole seconds: what every engine reads back
// (PostgreSQL's timestamps come through the driver without their fraction), so a filled
// time, written back into the record, equals the stored one.
entity::Time FillTime() {
  return entity::Time(std::chrono::floor<std::chrono::seconds>(util::timex::SystemNow()), 0,
                      util::timex::Zone::Local());
}

// A creation-time column: filled on insert only, kept as stored by later writes.
bool KeepsStoredTime(const entity::Column& c) { return c.fill_on_insert && !c.fill_on_update; }

// Fills the storage-filled times of a typed record about to be inserted: each one the
// record lacks. With `upsert` the modification time is now in any case, since the insert
// may turn into an update of the row that holds the key.
void FillInsertTimes(Record* r, const entity::Time& now, bool upsert) {
  if (!r->type) return;
  for (const auto& c : r->type->columns) {
    if (!c.fill_on_insert && !c.fill_on_update) continue;
    if ((upsert && c.fill_on_update) || IsZero(r->row.Get(c.name))) r->row.Set(c.name, now);
  }
}

struct Assignment {
  std::string column;
  entity::Value value;
};

// The columns a write sets: every column of a typed record (only the non-zero ones when
// `skip_zero`), the key aside; every key of a map. A modification time is set to `now`;
// a creation time the record does not carry stays as stored.
std::vector<Assignment> Assignments(const Record& r, bool skip_zero, const entity::Time& now) {
  std::vector<Assignment> out;
  if (r.type) {
    const std::string key = KeyColumn(r);
    for (const auto& c : r.type->columns) {
      if (c.name == key) continue;
      if (c.fill_on_update) {
        out.push_back({c.name, now});
        continue;
      }
      const entity::Value& v = r.row.Get(c.name);
      if ((skip_zero || c.fill_on_insert) && IsZero(v)) continue;
      out.push_back({c.name, v});
    }
    return out;
  }
  for (const auto& [k, v] : r.row.values) out.push_back({k, v});
  return out;
}

[[noreturn]] void RefuseWithoutWhere() {
  throw DatabaseError(std::make_exception_ptr(errors::New("WHERE conditions required")));
}

// The conditions joined with AND.
Sql And(Sql a, const Sql& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  a.text += " AND ";
  a += b;
  return a;
}

// The columns of an insert: the type's (an auto-increment key that no record sets left
// out), or the union of the maps' keys in order of appearance.
std::vector<std::string> InsertColumns(const std::vector<Record>& records, std::string* assigned_key) {
  std::vector<std::string> cols;
  const Record& first = records.front();
  if (first.type) {
    for (const auto& c : first.type->columns) {
      if (c.auto_increment &&
          std::all_of(records.begin(), records.end(), [&](const Record& r) { return IsZero(r.row.Get(c.name)); })) {
        *assigned_key = c.name;
        continue;
      }
      cols.push_back(c.name);
    }
    return cols;
  }
  for (const auto& r : records) {
    for (const auto& [k, v] : r.row.values) {
      if (std::find(cols.begin(), cols.end(), k) == cols.end()) cols.push_back(k);
    }
  }
  return cols;
}

Sql InsertSql(const Rules& rules, const std::string& table, const std::vector<std::string>& cols,
              const std::vector<Record>& records) {
  Sql sql{"INSERT INTO " + table + " (", {}};
  for (size_t i = 0; i < cols.size(); ++i) sql.text += (i ? "," : "") + rules.QuoteIdent(cols[i]);
  sql.text += ") VALUES ";
  for (size_t r = 0; r < records.size(); ++r) {
    sql.text += r ? ",(" : "(";
    for (size_t i = 0; i < cols.size(); ++i) {
      sql.text += i ? ",?" : "?";
      sql.params.push_back(values::Stored(rules.binds_bytes_as_hex(), records[r].type, cols[i], records[r].row.Get(cols[i])));
    }
    sql.text += ")";
  }
  return sql;
}

// Overwrites every column of the row that holds the same key (`table`: the bare name of
// the table, which names that row). A creation time that the client filled (it equals
// `filled`) is no time of the record's own: the row keeps the time it was created.
Sql UpsertClause(const Rules& rules, const std::vector<std::string>& cols, const std::string& key,
                 const entity::TableDesc* type, std::string_view table, const entity::Time& filled) {
  Sql sets;
  for (const auto& c : cols) {
    if (c == key) continue;
    const std::string q = rules.QuoteIdent(c);
    const std::string incoming = rules.IncomingValue(q);
    sets.text += (sets.empty() ? "" : ",") + q + " = ";
    const entity::Column* col = type ? type->FindColumn(c) : nullptr;
    if (col && KeepsStoredTime(*col)) {
      sets.text += "CASE WHEN " + incoming + " = ? THEN " + rules.StoredValue(table, q) + " ELSE " + incoming + " END";
      sets.params.push_back(filled);
    } else {
      sets.text += incoming;
    }
  }
  return rules.OnKeyConflict(rules.QuoteIdent(key), sets);
}

// The records inserted in one statement, a row whose key exists overwritten instead.
Sql UpsertSql(const Rules& rules, const std::string& quoted, std::string_view table, std::vector<Record> records,
              const std::vector<std::string>& cols) {
  const entity::Time now = FillTime();
  for (auto& r : records) FillInsertTimes(&r, now, /*upsert=*/true);
  Sql sql = InsertSql(rules, quoted, cols, records);
  sql += UpsertClause(rules, cols, KeyColumn(records.front()), records.front().type, table, now);
  return sql;
}

// The key a record of a list is matched by: the key column's value, maps' "id" included.
const entity::Value* ListKey(const Record& r) {
  const entity::Value& v = r.row.Get(KeyColumn(r));
  return IsZero(v) ? nullptr : &v;
}

// The update of a list under conditions: every column that a record of the list assigns
// becomes "CASE key WHEN <its key> THEN <its value> ... ELSE <as stored> END", on the
// rows that hold one of the keys and match `where`. A map that lacks a column of the
// others writes NULL there, as the insert of a list of maps does; a creation time that a
// typed record does not carry stays as stored. Empty when no record has a key.
Sql ListUpdateSql(const Rules& rules, const std::string& quoted, const Sql& where, const std::vector<Record>& items) {
  const entity::Time now = FillTime();
  const std::string key = KeyColumn(items.front());
  std::vector<const Record*> keyed;
  std::vector<std::vector<Assignment>> assigned;
  std::vector<std::string> columns;
  for (const auto& r : items) {
    if (ListKey(r) == nullptr) continue;  // matches no stored row
    keyed.push_back(&r);
    assigned.push_back(Assignments(r, /*skip_zero=*/false, now));
    for (const auto& a : assigned.back()) {
      if (a.column != key && std::find(columns.begin(), columns.end(), a.column) == columns.end()) {
        columns.push_back(a.column);
      }
    }
  }
  if (keyed.empty() || columns.empty()) return {};
  const std::string quoted_key = rules.QuoteIdent(key);
  Sql sql{"UPDATE " + quoted + " SET ", {}};
  for (size_t c = 0; c < columns.size(); ++c) {
    const std::string q = rules.QuoteIdent(columns[c]);
    sql.text += (c ? "," : "") + q + " = CASE " + quoted_key;
    for (size_t i = 0; i < keyed.size(); ++i) {
      const auto& a = assigned[i];
      auto it = std::find_if(a.begin(), a.end(), [&](const Assignment& x) { return x.column == columns[c]; });
      if (it == a.end() && keyed[i]->type) continue;  // kept as stored
      sql.text += " WHEN ? THEN ?";
      sql.params.push_back(*ListKey(*keyed[i]));
      sql.params.push_back(it == a.end() ? entity::Value{} : it->value);
    }
    sql.text += " ELSE " + q + " END";
  }
  sql.text += " WHERE " + quoted_key + " IN (";
  for (size_t i = 0; i < keyed.size(); ++i) {
    sql.text += i ? ",?" : "?";
    sql.params.push_back(*ListKey(*keyed[i]));
  }
  sql.text += ") AND (";
  sql += where;
  sql.text += ")";
  return sql;
}

}  // namespace writes_detail

using namespace writes_detail;

int64_t ClientImpl::Create(const ctx::Context&, std::string_view project, std::string_view table,
                           std::vector<Record>* records) {
  if (records->empty()) return 0;
  const std::string quoted = Table(project, table);
  const entity::Time now = FillTime();
  for (auto& r : *records) FillInsertTimes(&r, now, /*upsert=*/false);
  std::string assigned_key;
  const auto cols = InsertColumns(*records, &assigned_key);
  Sql sql = InsertSql(rules_, quoted, cols, *records);
  const entity::Column* key_col = assigned_key.empty() ? nullptr : records->front().type->FindColumn(assigned_key);
  auto set_key = [&](Record& r, int64_t id) {
    if (key_col->type == entity::ColumnType::kUint64) {
      r.row.Set(assigned_key, static_cast<uint64_t>(id));
    } else {
      r.row.Set(assigned_key, id);
    }
  };
  try {
    // In a batch nobody reads the ids the database assigns: the insert is held back.
    if (key_col == nullptr || batched_) return Write(sql);
    if (std::string returning = rules_.Returning(rules_.QuoteIdent(assigned_key)); !returning.empty()) {
      sql.text += returning;
      auto rows = exec().Query(sql);
      for (size_t i = 0; i < rows.size() && i < records->size(); ++i) {
        const auto& v = rows[i].values.begin()->second;
        set_key((*records)[i], std::holds_alternative<int64_t>(v) ? std::get<int64_t>(v) : 0);
      }
      return static_cast<int64_t>(rows.size());
    }
    // The id is read on the connection that inserted; one statement's ids are consecutive.
    std::unique_ptr<Executor> held = tx_ ? nullptr : engine_->Hold();
    Executor& e = tx_ ? *tx_ : *held;
    const int64_t n = e.Exec(sql);
    const int64_t last = e.LastInsertId();
    const int64_t first = rules_.FirstAssignedId(last, static_cast<int64_t>(records->size()));
    for (size_t i = 0; i < records->size(); ++i) set_key((*records)[i], first + static_cast<int64_t>(i));
    return n;
  } catch (const SqlError&) {
    throw DatabaseError(std::current_exception());
  }
}

void ClientImpl::DeleteByID(const ctx::Context&, std::string_view project, std::string_view table, const Param& id) {
  Write(Sql{"DELETE FROM " + Table(project, table) + " WHERE " + GetField("id") + " = ?", {id}});
}

int64_t ClientImpl::DeleteFilter(const ctx::Context&, std::string_view project, std::string_view table,
                                 QueryOption query) {
  SelectPlan plan = BuildConditions(dialect(), Table(project, table), query, {});
  if (plan.where.empty()) RefuseWithoutWhere();
  Sql sql{"DELETE FROM " + plan.table + " WHERE ", {}};
  sql += plan.where;
  return Write(sql);
}

int64_t ClientImpl::CopyFilter(const ctx::Context&, std::string_view project, std::string_view from,
                               std::string_view to, const entity::TableDesc& type, QueryOption query) {
  SelectPlan plan = BuildConditions(dialect(), Table(project, from), query, {});
  if (plan.where.empty()) RefuseWithoutWhere();
  std::string columns;
  for (const auto& column : type.columns) columns += (columns.empty() ? "" : ",") + GetField(column.name);
  Sql sql{"INSERT INTO " + Table(project, to) + " (" + columns + ") SELECT " + columns + " FROM " + plan.table +
              " WHERE ",
          {}};
  sql += plan.where;
  return Exec(sql);
}

int64_t ClientImpl::UpdateWith(const std::string& table, Sql where, const Record& item) {
  if (const entity::Value* key = OwnKey(item)) where = And(where, Sql{GetField(KeyColumn(item)) + " = ?", {*key}});
  if (where.empty()) RefuseWithoutWhere();
  const auto sets = Assignments(item, /*skip_zero=*/item.type != nullptr, FillTime());
  if (sets.empty()) return 0;
  Sql sql{"UPDATE " + table + " SET ", {}};
  for (size_t i = 0; i < sets.size(); ++i) {
    sql.text += (i ? "," : "") + GetField(sets[i].column) + " = ?";
    sql.params.push_back(values::Stored(rules_.binds_bytes_as_hex(), item.type, sets[i].column, sets[i].value));
  }
  sql.text += " WHERE ";
  sql += where;
  return Write(sql);
}

int64_t ClientImpl::Update(const ctx::Context&, std::string_view project, std::string_view table, const Param& id,
                           const Record& item) {
  return UpdateWith(Table(project, table), Sql{GetField("id") + " = ?", {id}}, item);
}

int64_t ClientImpl::UpdateOne(const ctx::Context&, std::string_view project, std::string_view table,
                              const Record& item) {
  const std::string quoted = Table(project, table);
  if (OwnKey(item) == nullptr) RefuseWithoutWhere();
  return UpdateWith(quoted, {}, item);
}

int64_t ClientImpl::UpdateMany(const ctx::Context&, std::string_view project, std::string_view table,
                               QueryOption query, const Record& item) {
  SelectPlan plan = BuildConditions(dialect(), Table(project, table), query, {});
  return UpdateWith(plan.table, plan.where, item);
}

int64_t ClientImpl::ReplaceWith(const std::string& quoted, std::string_view table, Sql where, const Record& item,
                                bool insert_when_missing, const Param* id) {
  const std::string key = KeyColumn(item);
  if (item.type && OwnKey(item) == nullptr && id == nullptr) {
    std::vector<Record> one{item};
    FillInsertTimes(&one.front(), FillTime(), /*upsert=*/false);
    std::string assigned;
    return Exec(InsertSql(rules_, quoted, InsertColumns(one, &assigned), one));
  }
  if (const entity::Value* own = OwnKey(item)) where = And(where, Sql{GetField(key) + " = ?", {*own}});
  if (where.empty()) RefuseWithoutWhere();
  const auto sets = Assignments(item, /*skip_zero=*/false, FillTime());
  if (!sets.empty()) {
    Sql sql{"UPDATE " + quoted + " SET ", {}};
    for (size_t i = 0; i < sets.size(); ++i) {
      sql.text += (i ? "," : "") + GetField(sets[i].column) + " = ?";
      sql.params.push_back(values::Stored(rules_.binds_bytes_as_hex(), item.type, sets[i].column, sets[i].value));
    }
    sql.text += " WHERE ";
    sql += where;
    if (int64_t n = Exec(sql); n > 0) return n;
  }
  // No row matched. Inserting is right only when the key alone chose the row: under
  // further conditions the insert would overwrite a row they excluded.
  if (!insert_when_missing) return 0;
  std::vector<Record> one{item};
  if (id != nullptr && entity::IsNull(one.front().row.Get(key))) one.front().row.Set(key, *id);
  std::vector<std::string> cols;
  if (item.type) {
    for (const auto& c : item.type->columns) cols.push_back(c.name);
  } else {
    for (const auto& [k, v] : one.front().row.values) cols.push_back(k);
  }
  return Exec(UpsertSql(rules_, quoted, table, std::move(one), cols));
}

int64_t ClientImpl::ReplaceAll(const std::string& quoted, std::string_view table, const Sql& where,
                               const std::vector<Record>& items) {
  if (items.empty()) return 0;
  if (!where.empty()) {
    const Sql update = ListUpdateSql(rules_, quoted, where, items);
    return update.empty() ? 0 : Exec(update);
  }
  std::string assigned;
  return Exec(UpsertSql(rules_, quoted, table, items, InsertColumns(items, &assigned)));
}

int64_t ClientImpl::Replace(const ctx::Context&, std::string_view project, std::string_view table, const Param& id,
                            const Record& item) {
  const entity::Value* own = OwnKey(item);
  const bool key_only = own == nullptr || *own == id;
  return ReplaceWith(Table(project, table), table, Sql{GetField("id") + " = ?", {id}}, item, key_only, &id);
}

int64_t ClientImpl::ReplaceOne(const ctx::Context&, std::string_view project, std::string_view table,
                               const Record& item) {
  const std::string quoted = Table(project, table);
  if (OwnKey(item) == nullptr) RefuseWithoutWhere();
  return ReplaceWith(quoted, table, {}, item, true, nullptr);
}

int64_t ClientImpl::ReplaceMany(const ctx::Context&, std::string_view project, std::string_view table,
                                QueryOption query, const Record& item) {
  SelectPlan plan = BuildConditions(dialect(), Table(project, table), query, {});
  const bool key_only = plan.where.empty();
  return ReplaceWith(plan.table, table, plan.where, item, key_only, nullptr);
}

int64_t ClientImpl::Replace(const ctx::Context&, std::string_view project, std::string_view table,
                            const std::vector<Record>& items) {
  return ReplaceAll(Table(project, table), table, {}, items);
}

int64_t ClientImpl::ReplaceOne(const ctx::Context&, std::string_view project, std::string_view table,
                               const std::vector<Record>& items) {
  return ReplaceAll(Table(project, table), table, {}, items);
}

int64_t ClientImpl::ReplaceMany(const ctx::Context&, std::string_view project, std::string_view table,
                                QueryOption query, const std::vector<Record>& items) {
  SelectPlan plan = BuildConditions(dialect(), Table(project, table), query, {});
  return ReplaceAll(plan.table, table, plan.where, items);
}

// Healing writes.

void ClientImpl::CreateMissing(const ctx::Context& c, std::string_view project, std::string_view table,
                               const entity::TableDesc* type, bool database_missing) {
  if (database_missing || rules_.missing_table_may_hide_missing_project()) CreateDB(project);
  if (type) CreateTable(c, project, table, *type);
}

int64_t ClientImpl::Save(const ctx::Context& c, std::string_view project, std::string_view table,
                         std::vector<Record>* records) {
  return Healed(c, project, table, TypeOf(*records), OnMissing::kCreate,
                [&] { return Create(c, project, table, records); });
}

int64_t ClientImpl::UpdateByID(const ctx::Context& c, std::string_view project, std::string_view table,
                               const Param& id, const Record& item) {
  return Healed(c, project, table, item.type, OnMissing::kNotFound,
                [&] { return Update(c, project, table, id, item); });
}

int64_t ClientImpl::UpdateModel(const ctx::Context& c, std::string_view project, std::string_view table,
                                const Record& item) {
  return Healed(c, project, table, item.type, OnMissing::kNotFound, [&] { return UpdateOne(c, project, table, item); });
}

int64_t ClientImpl::UpdateFilter(const ctx::Context& c, std::string_view project, std::string_view table,
                                 QueryOption query, const Record& item) {
  return Healed(c, project, table, item.type, OnMissing::kEmpty,
                [&] { return UpdateMany(c, project, table, query, item); });
}

int64_t ClientImpl::ReplaceByID(const ctx::Context& c, std::string_view project, std::string_view table,
                                const Param& id, const Record& item) {
  return Healed(c, project, table, item.type, OnMissing::kNotFound,
                [&] { return Replace(c, project, table, id, item); });
}

int64_t ClientImpl::ReplaceModel(const ctx::Context& c, std::string_view project, std::string_view table,
                                 const Record& item) {
  return Healed(c, project, table, item.type, OnMissing::kNotFound,
                [&] { return ReplaceOne(c, project, table, item); });
}

int64_t ClientImpl::ReplaceFilter(const ctx::Context& c, std::string_view project, std::string_view table,
                                  QueryOption query, const Record& item) {
  return Healed(c, project, table, item.type, OnMissing::kEmpty,
                [&] { return ReplaceMany(c, project, table, query, item); });
}

int64_t ClientImpl::ReplaceByID(const ctx::Context& c, std::string_view project, std::string_view table,
                                const std::vector<Record>& items) {
  return Healed(c, project, table, TypeOf(items), OnMissing::kNotFound,
                [&] { return Replace(c, project, table, items); });
}

int64_t ClientImpl::ReplaceModel(const ctx::Context& c, std::string_view project, std::string_view table,
                                 const std::vector<Record>& items) {
  return Healed(c, project, table, TypeOf(items), OnMissing::kNotFound,
                [&] { return ReplaceOne(c, project, table, items); });
}

int64_t ClientImpl::ReplaceFilter(const ctx::Context& c, std::string_view project, std::string_view table,
                                  QueryOption query, const std::vector<Record>& items) {
  return Healed(c, project, table, TypeOf(items), OnMissing::kEmpty,
                [&] { return ReplaceMany(c, project, table, query, items); });
}

}  // namespace db::detail
