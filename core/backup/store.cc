/*
 * Moves tables of a project out of and into storage, page by page. Tables::Export reads inside one
 * snapshot and walks a table in key order, handing its rows to a sink's visitor. On the way back,
 * Prepare creates the database and tables, then Restore opens a transaction and passes on a
 * RestoreWriter whose reads, deletes and writes share it, so they commit together. The writer
 * remembers the unique values it has written, so its state spans the pages of a restore.
 * Records::CreateWithTimes stands apart and adds a single record that keeps its own times.
 */
#include "core/backup/store.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include "lib/db/client.h"
#include "lib/db/snapshot.h"
#include "lib/db/values.h"
#include "lib/entity/kinds.h"
#include "lib/entity/schema.h"
#include "lib/entity/table.h"
#include "lib/json/fields.h"
#include "lib/util/time_text.h"

namespace backup::store {

// The first column marked as primary counts, even if others are marked too; a layout that marks
// none is keyed by "id".
std::string KeyOf(const entity::TableDesc& layout) {
  for (const auto& column : layout.columns) {
    if (column.primary_key) return column.name;
  }
  return "id";
}

namespace {

// A kind not tested here becomes null. KeyText takes null as "no value", so a unique key with such
// a column is not used to match rows.
json::value KeyValue(const entity::Value& v) {
  if (const auto* text = std::get_if<std::string>(&v)) return json::value(*text);
  if (const auto* i = std::get_if<int64_t>(&v)) return json::value(*i);
  if (const auto* u = std::get_if<uint64_t>(&v)) return json::value(*u);
  if (const auto* b = std::get_if<bool>(&v)) return json::value(*b);
  if (const auto* d = std::get_if<double>(&v)) return json::value(*d);
  return nullptr;
}

// The unique keys of the layout beside its primary key.
std::vector<const entity::Index*> UniqueKeys(const entity::TableDesc& layout, const std::string& key) {
  std::vector<const entity::Index*> out;
  for (const auto& index : layout.indexes) {
    if (!index.unique || index.columns.empty()) continue;
    // A unique index that only repeats the primary key is left out, because the restore rules deal
    // with equal keys themselves. The returned pointers lead into the layout, which must outlive
    // them.
    if (index.columns.size() == 1 && index.columns[0].name == key) continue;
    out.push_back(&index);
  }
  return out;
}

// Joins the column names for the KeyConflict error: an index over a and b gives "a,b".
std::string KeyName(const entity::Index& index) {
  std::string out;
  for (const auto& column : index.columns) out += (out.empty() ? "" : ",") + column.name;
  return out;
}

// The row's value of the unique key as one text; none when a column holds no value (null,
// or empty text where the index leaves such rows out), so the row meets no other by it.
std::optional<std::string> KeyText(const entity::Row& row, const entity::Index& index) {
  std::string out;
  for (const auto& column : index.columns) {
    const entity::Value& v = row.Get(column.name);
    const json::value value = KeyValue(v);
    if (value.is_null()) return std::nullopt;
    if (index.skips_empty && value.is_string() && value.get_string().empty()) return std::nullopt;
    // JSON keeps the types apart, so the text "1" and the number 1 give different results. It also
    // escapes control characters inside texts, so the separator added after each column cannot be
    // part of a value, and ("ab", "c") differs from ("a", "bc").
    out += json::Marshal(value);
    out += '\x1f';
  }
  return out;
}

// Some engines compare texts without letter case: a stored row the engine found by a key
// is paired with the backed-up rows by the key's text folded.
std::string Folded(std::string text) {
  // The lambda takes an unsigned char because tolower is undefined for negative values, which
  // bytes of non-ASCII text can have as plain char.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return text;
}

// The filter of the rows holding one of the rows' values of the key; {} when none has one.
json::object HoldingAny(const entity::Index& index, const std::vector<entity::Row>& rows) {
  json::array values;
  for (const auto& row : rows) {
    // Rows without a full value of the key add nothing. For one column the result has the form
    // {"a": {"$in": [1, 2]}}; for two it is {"$or": [{"a": 1, "b": 2}, ...]}, since the columns
    // have to match together within one row.
    if (!KeyText(row, index)) continue;
    if (index.columns.size() == 1) {
      values.push_back(KeyValue(row.Get(index.columns[0].name)));
      continue;
    }
    json::object both;
    for (const auto& column : index.columns) both[column.name] = KeyValue(row.Get(column.name));
    values.push_back(std::move(both));
  }
  if (values.empty()) return {};
  if (index.columns.size() == 1) return json::object{{index.columns[0].name, json::object{{"$in", std::move(values)}}}};
  return json::object{{"$or", std::move(values)}};
}

json::array Keys(const std::vector<entity::Row>& rows, const std::string& key) {
  json::array out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(KeyValue(row.Get(key)));
  return out;
}

std::vector<db::Record> AsRecords(std::vector<entity::Row> rows, const entity::TableDesc* layout) {
  std::vector<db::Record> out;
  out.reserve(rows.size());
  // A record points at the layout without owning it, so the table's layout has to live until the
  // write is done.
  for (auto& row : rows) out.push_back({std::move(row), layout});
  return out;
}

}  // namespace

void RestoreWriter::Clear(const Table& table, const json::object& only) {
  db::QueryOption every;
  every.filter = json::object{{KeyOf(*table.layout), json::object{{"$ne", nullptr}}}};
  // Narrows the delete by further conditions. A member named like the key column replaces the "not
  // null" condition above instead of joining it.
  for (const auto& member : only) every.filter[member.key()] = member.value();
  tx_.DeleteFilter(c_, project_, table.name, std::move(every));
}

std::vector<entity::Row> RestoreWriter::MetByUniqueKey(const Table& table, const std::vector<entity::Row>& rows,
                                                       bool beside_own_keys) {
  const std::string key = KeyOf(*table.layout);
  std::set<std::string> own, seen;
  // With beside_own_keys, stored rows whose key is in the page are not returned, as a replace
  // overwrites them in place. For a backed-up row with key 4 and name "a", a stored row 4 named
  // "a" is passed over, while a stored row 9 named "a" is returned.
  if (beside_own_keys) {
    for (const auto& row : rows) own.insert(json::Marshal(KeyValue(row.Get(key))));
  }
  std::vector<entity::Row> out;
  for (const entity::Index* index : UniqueKeys(*table.layout, key)) {
    json::object filter = HoldingAny(*index, rows);
    if (filter.empty()) continue;
    db::QueryOption held;
    held.filter = std::move(filter);
    held.project = json::object{{key, 1}};
    for (const auto& column : index->columns) held.project[column.name] = 1;
    db::Holder h;
    h.type = table.layout.get();
    tx_.FindMany(c_, project_, table.name, std::move(held), &h);
    for (auto& row : h.rows) {
      const std::string id = json::Marshal(KeyValue(row.Get(key)));
      if (own.count(id) == 0 && seen.insert(id).second) out.push_back(std::move(row));
    }
  }
  return out;
}

// Reads through the restore's transaction, so the result includes what the restore has already
// written or deleted. No limit is set: the filter alone bounds how many rows are held in memory.
std::vector<entity::Row> RestoreWriter::Read(const Table& table, json::object filter) {
  db::QueryOption q;
  q.filter = std::move(filter);
  db::Holder h;
  h.type = table.layout.get();
  tx_.FindMany(c_, project_, table.name, std::move(q), &h);
  return std::move(h.rows);
}

// Sets the path on the job's backup record in the same transaction as the restored rows, so the
// mark is committed or rolled back together with them.
void RestoreWriter::Mark(const std::string& job, const std::string& folder) {
  const entity::Schema& kind = entity::BackupSchema();
  entity::Row row = kind.NewRow();
  row.Set("id", job);
  row.Set("path", folder);
  tx_.Update(c_, project_, kind.TableName(), job, db::Record{std::move(row), &kind.Table()});
}

// Writes one page under the rule. Replace first removes stored rows that clash by a unique value,
// create-missing drops backed-up rows that are already there, and delete-first goes straight to
// the insert, relying on an earlier Clear.
void RestoreWriter::Write(const Table& table, Rule rule, std::vector<entity::Row> rows) {
  if (rows.empty()) return;
  const std::string key = KeyOf(*table.layout);
  const std::vector<const entity::Index*> uniques = UniqueKeys(*table.layout, key);
  if (rule == Rule::kReplace && !uniques.empty()) {
    // A stored row under another key that holds a backed-up row's unique value gives way
    // to it; one of the same key is overwritten below.
    json::array gone;
    // Without this delete, writing row 4 with name "a" would break the unique index while a stored
    // row 9 still holds "a".
    for (const auto& row : MetByUniqueKey(table, rows, /*beside_own_keys=*/true)) gone.push_back(KeyValue(row.Get(key)));
    if (!gone.empty()) {
      db::QueryOption those;
      those.filter = json::object{{key, json::object{{"$in", std::move(gone)}}}};
      tx_.DeleteFilter(c_, project_, table.name, std::move(those));
    }
  }
  if (rule == Rule::kCreateMissing && !uniques.empty()) {
    // A backed-up row that meets a stored row by a unique value leaves the stored one.
    const std::vector<entity::Row> met = MetByUniqueKey(table, rows, /*beside_own_keys=*/false);
    for (const entity::Index* index : uniques) {
      std::set<std::string> held;
      for (const auto& row : met) {
        if (auto text = KeyText(row, *index)) held.insert(Folded(*text));
      }
      std::erase_if(rows, [&](const entity::Row& row) {
        const auto text = KeyText(row, *index);
        return text && held.count(Folded(*text)) > 0;
      });
    }
  }
  // What the restore writes may not repeat a unique value it wrote before.
  const auto remember = [&] {
    // written_ outlives the call, so a repeat is found across pages: if pages 1 and 3 both bring
    // the name "a", page 3 throws KeyConflict. Rows are captured by reference, so what counts is
    // the page as it stands when the lambda runs.
    for (const entity::Index* index : uniques) {
      std::set<std::string>& written = written_[table.name + "\x1e" + index->name];
      for (const auto& row : rows) {
        const auto text = KeyText(row, *index);
        if (text && !written.insert(*text).second) throw KeyConflict(table.name, KeyName(*index));
      }
    }
  };
  // The pass over unique values may have emptied the page.
  if (rows.empty()) return;
  if (rule == Rule::kReplace) {
    // Has to come before the write, which moves the rows away.
    remember();
    tx_.Replace(c_, project_, table.name, AsRecords(std::move(rows), table.layout.get()));
    return;
  }
  if (rule == Rule::kCreateMissing) {
    db::QueryOption held;
    // One query finds which keys of the page are stored. It runs in the transaction, so keys
    // written by earlier pages count as well, and a row repeating one is skipped.
    held.filter = json::object{{key, json::object{{"$in", Keys(rows, key)}}}};
    held.project = json::object{{key, 1}};
    db::Holder h;
    h.type = table.layout.get();
    tx_.FindMany(c_, project_, table.name, std::move(held), &h);
    std::vector<json::value> seen;
    for (const auto& row : h.rows) seen.push_back(KeyValue(row.Get(key)));
    std::erase_if(rows, [&](const entity::Row& row) {
      return std::find(seen.begin(), seen.end(), KeyValue(row.Get(key))) != seen.end();
    });
    if (rows.empty()) return;
  }
  // Called after the rows with stored keys are gone, so that a skipped row does not reserve its
  // unique values against a later one.
  remember();
  auto records = AsRecords(std::move(rows), table.layout.get());
  tx_.Create(c_, project_, table.name, &records);
}

// Takes createTime and updateTime from the document if they read as RFC 3339 times. The database
// and table are brought up before the insert, so the project need not have them yet.
void Records::CreateWithTimes(const ctx::Context& c, const std::string& project, const json::object& doc) const {
  entity::Row row = ToRow(doc);
  for (const char* key : {"createTime", "updateTime"}) {
    const std::string text = json::TextAt(doc, key);
    if (text.empty()) continue;
    try {
      row.Set(key, util::timex::ParseRFC3339(text));
    } catch (const std::exception&) {
      // An unreadable time is filled by storage, as a missing one.
    }
  }
  db().CreateDB(project);
  db().UpdateTable(c, project, kind().TableName(), kind().Table());
  std::vector<db::Record> rows{{std::move(row), &kind().Table()}};
  db().Create(c, project, kind().TableName(), &rows);
}

namespace {

// Passes a page on to the sink's visitor, keeping its row count and the key of its last
// row: the next page reads the rows after it.
class KeptKey final : public db::RowVisitor {
 public:
  KeptKey(PageVisitor& to, const std::string& key) : to_(to), key_(key) {}
  void Columns(std::span<const std::string_view> names) override {
    const auto at = std::find(names.begin(), names.end(), key_);
    at_ = at == names.end() ? -1 : static_cast<int>(at - names.begin());
    to_.Columns(names);
  }
  void Row(std::span<const db::ColumnView> values) override {
    ++rows_;
    if (at_ >= 0) {
      // The view refers to memory that belongs to the row being visited. Text and pointed-to
      // values are copied into members and the view is redirected to them, so that LastKey can
      // still read it after the visit has ended.
      last_ = values[at_];
      if (last_.kind == db::ColumnView::Kind::kText || last_.kind == db::ColumnView::Kind::kBytes) {
        text_.assign(last_.text);
        last_.text = text_;
      } else if (last_.kind == db::ColumnView::Kind::kValue) {
        value_ = *last_.value;
        last_.value = &value_;
      }
    }
    to_.Row(values);
  }
  size_t rows() const { return rows_; }
  // The last row's key as the filter compares it: typed by its column.
  json::value LastKey(const entity::TableDesc& layout) const {
    const entity::Column* column = layout.FindColumn(key_);
    entity::Value v = last_.ToValue();
    // Without a matching column in the layout, the value is used as it was read.
    if (column != nullptr) v = db::values::Typed(std::move(v), column->type);
    return KeyValue(v);
  }

 private:
  PageVisitor& to_;
  const std::string& key_;
  int at_ = -1;
  size_t rows_ = 0;
  db::ColumnView last_;
  std::string text_;
  entity::Value value_;
};

}  // namespace

void Tables::Export(const ctx::Context& c, const std::string& project, const std::vector<Table>& tables,
                    size_t page, const PageSink& sink, const std::function<void()>& between) const {
  // All tables are read in one snapshot, so rows in different tables, such as users and their
  // links, fit together even if writes go on during the export.
  db::ReadSnapshot(*db_, [&](db::SimpleClient& tx) {
    // A table made after this list holds no row the snapshot sees.
    const std::vector<std::string> names = db::TableNames(*db_, project);
    const std::set<std::string, std::less<>> held(names.begin(), names.end());
    for (const Table& table : tables) {
      if (held.count(table.name) == 0) continue;
      // The sink is asked once for each table that exists; a listed table the project lacks never
      // reaches it.
      PageVisitor& to = sink(table);
      const std::string key = KeyOf(*table.layout);
      std::optional<json::value> after;
      while (true) {
        between();
        db::QueryOption q;
        q.limit = static_cast<int64_t>(page);
        q.sort = json::object{{key, 1}};
        // Continues after the last key rather than by an offset, which needs the sort by key and a
        // key that is unique: a second row with the same key just past a page's end would be
        // skipped.
        if (after) q.filter = json::object{{key, json::object{{"$gt", *after}}}};
        KeptKey visit(to, key);
        tx.FindManyVisit(c, project, table.name, std::move(q), table.layout.get(), visit);
        // With a page size of 100, 250 rows give pages of 100, 100 and 50, and the short page ends
        // the loop. With 200 rows a third query finds nothing and ends it here, without an EndPage
        // for an empty page.
        if (visit.rows() == 0) break;
        to.EndPage();
        if (visit.rows() < page) break;
        after = visit.LastKey(*table.layout);
      }
    }
  });
}

// Works on the database directly, outside the restore's transaction, and belongs before Restore:
// the writer handles rows and creates no tables.
void Tables::Prepare(const ctx::Context& c, const std::string& project, const std::vector<Table>& tables) const {
  db_->CreateDB(project);
  for (const Table& table : tables) db_->UpdateTable(c, project, table.name, *table.layout);
}

void Tables::Restore(const ctx::Context& c, const std::string& project,
                     const std::function<void(RestoreWriter&)>& write) const {
  db_->Transaction([&](db::SimpleClient& tx) {
    // The writer lives only for this callback and starts with no remembered unique values. An
    // exception from write leaves through the transaction's callback, so write must let its errors
    // pass for the restore to be abandoned.
    RestoreWriter w(tx, c, project);
    write(w);
  });
}

}  // namespace backup::store
