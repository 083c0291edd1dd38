/*
 * Stores and reads per-asset record rows, live or archived, using column layouts that depend on
 * the project and the model. A write takes two steps: GetExtStruct turns a JSON document into a
 * typed row, then Save, UpdateByID or ReplaceByID passes the row and its layout to the database
 * client. Reads go the other way, from row to JSON, and Get also expands the model and asset
 * references. The remaining queries serve uniqueness checks, name copies, focus marks and parent
 * links. A row that isn't found gives an empty result, while refused input throws a 400 error.
 */
#include "core/table_record/store/store.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/model/errors.h"
#include "core/model/reads.h"
#include "core/record/errors.h"
#include "core/table_record/errors.h"
#include "lib/db/client.h"
#include "lib/db/error_class.h"
#include "lib/db/query_option.h"
#include "lib/entity/layout.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"

namespace table_record::store {

namespace {


const char* TableOf(bool archive) { return archive ? kArchiveTable : kTable; }

// Null when "function" is missing or not an array. An empty array still counts as a list, which
// matters to Get: it expands references whenever the list exists.
const json::array* FeatureList(const json::object& model) {
  const json::value* f = model.if_contains("function");
  return f && f->is_array() ? &f->get_array() : nullptr;
}

// The model id doubles as the name of the table that holds the model's assets, so an empty result
// here means there is no usable table name.
std::string IdOf(const json::object& model) {
  const json::value* id = model.if_contains("id");
  return id && id->is_string() ? std::string(id->get_string()) : std::string();
}

db::QueryOption Where(json::object filter) {
  db::QueryOption q;
  q.filter = std::move(filter);
  return q;
}

// The document's value for a column: by its JSON key, else by a key that differs only in
// letter case.
const json::value* ValueOf(const json::object& doc, const entity::Column& c) {
  // The exact key wins, so when a document has both "Name" and "name" the one spelled like the
  // column is used; the scan runs only when there is no exact match.
  if (const json::value* v = doc.if_contains(c.json_key)) return v;
  for (const auto& [k, v] : doc) {
    if (boost::iequals(std::string_view(k), c.json_key)) return &v;
  }
  return nullptr;
}

}  // namespace

bool HasFeatureList(const json::object& model) { return FeatureList(model) != nullptr; }

TableRecord::TableRecord(std::shared_ptr<db::Client> db, std::shared_ptr<model::store::RecordLayouts> layouts)
    : db_(std::move(db)), layouts_(std::move(layouts)) {}

std::shared_ptr<const entity::TableDesc> TableRecord::LayoutOf(const std::string& project,
                                                               const json::object& model) const {
  return layouts_->AssetLayout(project, model);
}

// Changes doc as well as reading it: feature members are turned into text in place, so the
// caller's document afterwards holds the stored form.
TypedRow TableRecord::GetExtStruct(const std::string& project, const json::object& model, json::object& doc) const {
  if (const json::array* features = FeatureList(model)) {
    for (const json::value& f : *features) {
      if (!f.is_string()) continue;
      json::value* v = doc.if_contains(f.get_string());
      // Feature data is kept in text columns. An object such as {"tags":[]} becomes its JSON text
      // and null becomes "", while a value that is already text is left alone so it isn't encoded
      // twice.
      if (!v || v->is_string()) continue;
      *v = v->is_null() ? json::value("") : json::value(json::Marshal(*v));
    }
  }
  TypedRow out{LayoutOf(project, model), {}};
  // Starts from a row with every column of the layout at its zero value, so columns the document
  // doesn't mention are still defined.
  out.row = entity::ZeroRow(*out.layout);
  for (const entity::Column& column : out.layout->columns) {
    const json::value* v = ValueOf(doc, column);
    // Null is treated like an absent member and leaves the zero value. A null feature member
    // doesn't get here as null, since it was turned into "" above.
    if (!v || v->is_null()) continue;
    // After the feature step only text can be written, so a number such as 5 in an ordinary column
    // is refused with a 400 that names the field, instead of being converted.
    if (!v->is_string()) {
      std::string what = "字段[" + column.json_key + "]的值" + json::Marshal(*v) + "不能写入";
      throw errors::Wrap400ErrWithField(std::make_exception_ptr(std::invalid_argument(what)), column.json_key,
                                        model::codes::kRowLayoutFailed);
    }
    out.row.Set(column.name, std::string(v->get_string()));
  }
  return out;
}

// The stored form: references stay ids. An empty object means there is no such row, which is the
// sign Get tests for.
json::object TableRecord::GetPlain(const ctx::Context& c, const std::string& project, bool archive,
                                   const std::string& id, const json::object& model) const {
  auto layout = LayoutOf(project, model);
  entity::Row row = entity::ZeroRow(*layout);
  if (!db_->FindByID(c, project, TableOf(archive), entity::Value(id), &row, layout.get())) return {};
  return entity::RowToJson(*layout, row);
}

// Builds on GetPlain and swaps the stored ids for the documents behind them, but only for models
// with a feature list; others get the plain form.
json::object TableRecord::Get(const ctx::Context& c, const std::string& project, bool archive, const std::string& id,
                              const json::object& model) const {
  json::object doc = GetPlain(c, project, archive, id, model);
  if (doc.empty() || !HasFeatureList(model)) return doc;
  if (const json::value* asset = doc.if_contains("tableData"); asset && asset->is_string()) {
    // The row's own id text is replaced by the asset's document, read from the live or archived
    // table to match the record. If the asset is gone this becomes an empty object, not the old
    // id.
    doc["tableData"] = Asset(c, project, archive, model, std::string(asset->get_string()));
  }
  // The caller already holds the model, so it is put in as it is, without another read.
  if (const json::value* info = doc.if_contains("tableInfo"); info && !info->is_null()) doc["tableInfo"] = model;
  return doc;
}

// Guards the rule that a model and asset pair has at most one live record. It throws on a blank id
// or a taken pair and returns nothing otherwise, so it belongs before the write.
void TableRecord::CheckTableNode(const ctx::Context& c, const std::string& project, const std::string& id,
                                 const std::string& model_id, const std::string& asset_id) const {
  // Trimming is for the test only: an id of spaces is refused, while the filter below uses the ids
  // exactly as given.
  if (boost::trim_copy(model_id).empty()) throw errors::New400Response(codes::kBlankLinkedModel, "关联表ID为空");
  if (boost::trim_copy(asset_id).empty()) throw errors::New400Response(codes::kBlankLinkedAsset, "关联资产ID为空");
  // Leaves out the record's own id; without that, saving an existing record with its pair
  // unchanged would find itself and be refused.
  json::object filter{{"id", json::object{{"$ne", id}}}, {"tableInfo", model_id}, {"tableData", asset_id}};
  if (db_->Count(c, project, kTable, Where(std::move(filter)), &entity::TableRecord().Table()) > 0) {
    throw errors::New400Response(codes::kAssetRecordTaken, "");
  }
}

int64_t TableRecord::Count(const ctx::Context& c, const std::string& project, bool archive,
                           json::object filter) const {
  return db_->Count(c, project, TableOf(archive), Where(std::move(filter)), &entity::TableRecord().Table());
}

// Looks in the live table only and returns a list, so the caller can tell none, one and several
// records apart.
std::vector<std::string> TableRecord::IdsOfPair(const ctx::Context& c, const std::string& project,
                                                const std::string& model_id, const std::string& asset_id) const {
  db::Holder holder{{}, &entity::TableRecord().Table()};
  db_->FindFilter(c, project, kTable, Where({{"tableInfo", model_id}, {"tableData", asset_id}}), &holder);
  std::vector<std::string> ids;
  for (const entity::Row& row : holder.rows) {
    ids.push_back(row.Text("id"));
  }
  return ids;
}

void TableRecord::Save(const ctx::Context& c, const std::string& project, const TypedRow& row) const {
  // The record holds a raw pointer to the layout; the shared pointer in row keeps it alive for the
  // duration of the call.
  std::vector<db::Record> records{db::Record{row.row, row.layout.get()}};
  db_->Save(c, project, kTable, &records);
}

void TableRecord::UpdateByID(const ctx::Context& c, const std::string& project, const std::string& id,
                             const TypedRow& row) const {
  db_->UpdateByID(c, project, kTable, entity::Value(id), db::Record{row.row, row.layout.get()});
}

void TableRecord::ReplaceByID(const ctx::Context& c, const std::string& project, const std::string& id,
                              const TypedRow& row) const {
  db_->ReplaceByID(c, project, kTable, entity::Value(id), db::Record{row.row, row.layout.get()});
}

void TableRecord::DeleteByID(const ctx::Context& c, const std::string& project, const std::string& id) const {
  db_->DeleteByID(c, project, kTable, entity::Value(id));
}

// Three outcomes: true or false as stored, and nullopt when the user has no mark for this asset or
// the stored value isn't a boolean. Callers should not read nullopt as false without meaning to.
std::optional<bool> TableRecord::Focus(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                       const std::string& model_id, const std::string& asset_id) const {
  db::Holder holder{{}, &entity::TableDataStatusFocus().Table()};
  db_->FindFilter(c, project, kFocusTable,
                  Where({{"userId", user_id}, {"tableId", model_id}, {"tableDataId", asset_id}}), &holder);
  if (holder.rows.empty()) return std::nullopt;
  const entity::Value& focus = holder.rows.front().Get("focus");
  if (!std::holds_alternative<bool>(focus)) return std::nullopt;
  return std::get<bool>(focus);
}

// Reads the asset itself, not its record, so it uses the model's RecordLayout instead of the
// AssetLayout behind LayoutOf.
json::object TableRecord::Asset(const ctx::Context& c, const std::string& project, bool archive,
                                const json::object& model, const std::string& asset_id) const {
  auto layout = layouts_->RecordLayout(project, model);
  // For a model "m1" the live table is "m1" and the archived one "m1_@archive".
  std::string table = IdOf(model) + (archive ? "_@archive" : "");
  entity::Row row = entity::ZeroRow(*layout);
  try {
    if (!db_->FindByID(c, project, table, entity::Value(asset_id), &row, layout.get())) return {};
  } catch (...) {
    // An archive copy that was never made holds no asset.
    if (db::CheckTableErr(std::current_exception())) return {};
    throw;
  }
  return entity::RowToJson(*layout, row);
}

bool TableRecord::AssetMatches(const ctx::Context& c, const std::string& project, const std::string& model_id,
                               const std::string& asset_id, const json::object& filter) const {
  // The id and the caller's filter are separate terms under "$and", so a filter with its own "id"
  // condition can't overwrite this one: asset "r1" with filter {"id":"r2"} matches nothing. An
  // empty filter leaves a plain existence check.
  json::array all{json::object{{"id", asset_id}}};
  if (!filter.empty()) all.push_back(filter);
  return db_->Count(c, project, model_id, Where({{"$and", std::move(all)}})) > 0;
}

// Maps asset id to name for the whole model in one query, so a batch needn't read the assets one
// by one.
std::map<std::string, std::string> TableRecord::AssetNames(const ctx::Context& c, const std::string& project,
                                                            const json::object& model) const {
  auto layout = layouts_->RecordLayout(project, model);
  db::QueryOption q;
  q.project = json::object{{"id", 1}, {"name", 1}};
  db::Holder holder{{}, layout.get()};
  db_->FindFilter(c, project, IdOf(model), std::move(q), &holder);
  std::map<std::string, std::string> names;
  for (const entity::Row& row : holder.rows) {
    const entity::Value& id = row.Get("id");
    const entity::Value& name = row.Get("name");
    // Rows whose id or name isn't text are left out, so a missing key means there is no name to
    // copy, which differs from an empty name.
    if (std::holds_alternative<std::string>(id) && std::holds_alternative<std::string>(name)) {
      names[std::get<std::string>(id)] = std::get<std::string>(name);
    }
  }
  return names;
}

// Pairs of record id and asset id for the live records of a model. The second half is the key
// AssetNames uses, so the two results can be joined to find each record's name.
std::vector<std::pair<std::string, std::string>> TableRecord::RecordsOf(const ctx::Context& c, const std::string& project,
                                                                       const std::string& model_id) const {
  db::QueryOption q = Where({{"tableInfo", model_id}});
  q.project = json::object{{"id", 1}, {"tableData", 1}};
  db::Holder holder{{}, &entity::TableRecord().Table()};
  db_->FindFilter(c, project, kTable, std::move(q), &holder);
  std::vector<std::pair<std::string, std::string>> out;
  for (const entity::Row& row : holder.rows) {
    const entity::Value& id = row.Get("id");
    const entity::Value& asset = row.Get("tableData");
    if (std::holds_alternative<std::string>(id) && std::holds_alternative<std::string>(asset)) {
      out.emplace_back(std::get<std::string>(id), std::get<std::string>(asset));
    }
  }
  return out;
}

void TableRecord::SetName(const ctx::Context& c, const std::string& project, const json::object& model,
                          const std::string& id, const std::string& name) const {
  // Goes through GetExtStruct like any other write, which needs a document it may change, hence
  // the local one. It holds "name" alone, so no feature data is involved.
  json::object doc{{"name", name}};
  UpdateByID(c, project, id, GetExtStruct(project, model, doc));
}

// Finds the links in which the given assets are the child side: the filter is on "tableDataId",
// and the parents are read from the rows found.
std::vector<json::object> TableRecord::QueryParentTableDataByParent(const ctx::Context& c, const std::string& project,
                                                                   const std::string& model_id,
                                                                   const std::vector<std::string>& asset_ids) const {
  json::array ids(asset_ids.begin(), asset_ids.end());
  const entity::TableDesc& kind = entity::TableDataParent().Table();
  db::Holder holder{{}, &kind};
  // Gives a failure of this read the record module's own code, so callers can tell it from other
  // database errors.
  errors::WithCode(record::codes::kParentLinksUnread, [&] {
    db_->FindFilter(c, project, kParentTable, Where({{"tableDataId", std::move(ids)}, {"tableId", model_id}}), &holder);
  });
  std::vector<json::object> links;
  for (const entity::Row& row : holder.rows) {
    json::object link = entity::RowToJson(kind, row);
    // Sets the four reference members again from the row's text, so every link carries them under
    // these keys whatever RowToJson made of the columns.
    for (const char* key : {"tableId", "tableDataId", "tableParentId", "tableDataParentId"}) link[key] = row.Text(key);
    links.push_back(std::move(link));
  }
  return links;
}

// Hands the write to the model store, which owns the display columns, but runs it on this class's
// database client.
void TableRecord::UpdateModelRow(const ctx::Context& c, const std::string& project, const json::object& model,
                                 const json::object& doc) const {
  model::store::WriteDisplayColumns(c, *db_, project, IdOf(model), doc);
}

}  // namespace table_record::store
