// The record reads over the SQL client: a model's record table typed by its layout, and
// its per-asset rows in "table_record", whose feature columns hold JSON texts.
#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/permission/reads.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/entity/layout.h"
#include "lib/entity/schema.h"

namespace permission::store {

namespace {

constexpr std::string_view kAssetTable = "table_record";
constexpr std::string_view kArchivedAssetTable = "table_record_archive";
// Marks a projection key as a feature: "_settings.device" asks for the feature "device".
constexpr std::string_view kSettingsPrefix = "_settings.";
// The columns of "table_record" that are not features.
const std::set<std::string, std::less<>> kAssetColumns = {"id", "name", "tableInfo", "tableData"};

// A feature column's JSON text decoded; the empty text is an empty document, and a text
// that is not JSON stays as it is stored.
json::value DecodeFeature(const entity::Value& v) {
  // A value that is not a text, such as null, is answered like the empty text.
  const auto* text = std::get_if<std::string>(&v);
  if (text == nullptr || text->empty()) return json::object();
  try {
    return json::Parse(*text);
  } catch (const std::exception&) {
    return json::string(*text);
  }
}

// "table_record" with text columns for the fixed keys and the features named.
entity::TableDesc AssetLayout(const std::vector<std::string>& features) {
  entity::LayoutBuilder b{std::string(kAssetTable)};
  std::vector<std::string> names(kAssetColumns.begin(), kAssetColumns.end());
  for (const auto& f : features) {
    // A feature named like a fixed column is dropped so that the column is not added twice. With
    // the features "name" and "device" the columns are id, name, tableData, tableInfo, device.
    if (!kAssetColumns.contains(f)) names.push_back(f);
  }
  for (const auto& name : names) {
    entity::Column col;
    col.name = name;
    col.value_kind = entity::ValueKind::kText;
    b.Add(std::move(col));
  }
  return b.Build();
}

// Joins two tables in memory: a model's records, and the per-asset rows that carry their features.
// Query does so for a page and Get for one record, starting from the record; QueryAssets starts
// from the per-asset rows and looks up their models.
class SqlReads final : public Reads {
 public:
  explicit SqlReads(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}

  RecordPage Query(const ctx::Context& c, const std::string& project, const ModelTables& model,
                   db::QueryOption option) const override {
    std::vector<std::string> settings;
    // Feature keys are taken out of the projection because the record table has no such columns.
    // From {"name": 1, "_settings.device": 1} the read keeps "name", and "device" goes to
    // `settings`. The iterator advances only when nothing is erased, as erase already returns the
    // place to go on from.
    for (auto it = option.project.begin(); it != option.project.end();) {
      const std::string_view key = it->key();
      if (key.substr(0, kSettingsPrefix.size()) == kSettingsPrefix) {
        settings.emplace_back(key.substr(kSettingsPrefix.size()));
        it = option.project.erase(it);
      } else {
        ++it;
      }
    }
    // The per-asset rows are matched by id.
    if (!settings.empty() && !option.project.empty()) option.project["id"] = 1;
    RecordPage page;
    db::Holder holder;
    holder.type = model.records.get();
    // The option is moved away here, so the feature names had to be pulled out before. The total
    // comes from the client and can be above zero with no rows, as when only a count is asked for.
    page.total = db_->FindFilter(c, project, model.id, std::move(option), &holder);
    page.records.reserve(holder.rows.size());
    for (const auto& row : holder.rows) page.records.push_back(entity::HeldRowToJson(*model.records, row));
    // The second read is skipped when no feature was asked for, the model has no per-asset layout
    // or the page is empty.
    if (!settings.empty() && model.assets && !page.records.empty()) AttachSettings(c, project, model, settings, page);
    return page;
  }

  std::optional<json::object> Get(const ctx::Context& c, const std::string& project, const ModelTables& model,
                                  const std::string& id) const override {
    entity::Row row;
    if (!db_->FindByID(c, project, model.id, id, &row, model.records.get())) return std::nullopt;
    json::object doc = entity::HeldRowToJson(*model.records, row);
    // Stays empty when there is no layout or no per-asset row, so "_settings" is present in the
    // answer even then. Query differs: it leaves the key out for a record without such a row.
    json::object own;
    if (model.assets) {
      for (const auto& asset : AssetRows(c, project, model, json::array{json::string(id)})) {
        for (const auto& column : model.assets->columns) {
          // Takes the features from the layout, not from a projection, so one record comes with
          // the full set.
          if (!kAssetColumns.contains(column.name)) own[column.name] = DecodeFeature(asset.Get(column.name));
        }
        // The first row counts, as in AttachSettings.
        break;
      }
    }
    doc["_settings"] = std::move(own);
    return doc;
  }

  RecordPage QueryAssets(const ctx::Context& c, const std::string& project, db::QueryOption option,
                         const std::vector<std::string>& features, bool archive) const override {
    // The holder points at this local, so it has to live until the read is done; the loops below
    // use its columns too.
    const entity::TableDesc layout = AssetLayout(features);
    // The caller's projection is replaced, so that the columns read are exactly those of the
    // layout.
    option.project = {};
    for (const auto& column : layout.columns) option.project[column.name] = 1;
    db::Holder holder;
    holder.type = &layout;
    RecordPage page;
    page.total = db_->FindFilter(c, project, archive ? kArchivedAssetTable : kAssetTable, std::move(option), &holder);

    json::array model_ids;
    for (const auto& row : holder.rows) {
      json::string id(row.Text("tableInfo"));
      // Many rows can share a model; listing its id once keeps the lookup to one query with a
      // short list.
      if (std::find(model_ids.begin(), model_ids.end(), json::value(id)) == model_ids.end()) model_ids.push_back(id);
    }
    std::map<std::string, json::object> models;
    // Without rows there is no model to look up, so a read that only counts costs a single query.
    if (!model_ids.empty()) {
      const entity::Schema& kind = entity::TableSchema();
      db::QueryOption q;
      q.filter = {{"id", std::move(model_ids)}};
      q.project = {{"id", 1}, {"title", 1}};
      db::Holder found;
      found.type = &kind.Table();
      db_->FindFilter(c, project, kind.TableName(), std::move(q), &found);
      for (const auto& row : found.rows) {
        models[row.Text("id")] = json::object{{"id", row.Text("id")}, {"title", row.Text("title")}};
      }
    }

    for (const auto& row : holder.rows) {
      json::object doc{{"id", row.Text("id")}, {"name", row.Text("name")}, {"tableData", row.Text("tableData")}};
      for (const auto& column : layout.columns) {
        if (!kAssetColumns.contains(column.name)) doc[column.name] = DecodeFeature(row.Get(column.name));
      }
      // The stored model id is replaced by an object with the model's id and title. When the model
      // has no row, "tableInfo" is left out instead of showing a bare id.
      if (auto it = models.find(row.Text("tableInfo")); it != models.end()) doc["tableInfo"] = it->second;
      page.records.push_back(std::move(doc));
    }
    return page;
  }

 private:
  // Needs model.assets to be set; both callers run only after that check.
  std::vector<entity::Row> AssetRows(const ctx::Context& c, const std::string& project, const ModelTables& model,
                                     json::array record_ids) const {
    db::QueryOption q;
    // Both conditions are needed: a record id alone could also match a row that belongs to another
    // model.
    q.filter = {{"tableInfo", model.id}, {"tableData", std::move(record_ids)}};
    db::Holder holder;
    holder.type = model.assets.get();
    db_->FindFilter(c, project, kAssetTable, std::move(q), &holder);
    return std::move(holder.rows);
  }

  void AttachSettings(const ctx::Context& c, const std::string& project, const ModelTables& model,
                      const std::vector<std::string>& features, RecordPage& page) const {
    json::array ids;
    for (const auto& doc : page.records) {
      // A record without a text id cannot be matched and is passed over here and again when the
      // settings are attached.
      if (const json::value* id = doc.if_contains("id"); id && id->is_string()) ids.push_back(*id);
    }
    if (ids.empty()) return;
    std::vector<std::string_view> held;  // the features the per-asset rows have columns for
    for (const auto& feature : features) {
      // A feature without a column is dropped silently, so it does not appear in "_settings".
      if (model.assets->FindColumn(feature) != nullptr) held.push_back(feature);
    }
    const std::vector<entity::Row> assets = AssetRows(c, project, model, std::move(ids));
    // The keys are views into the texts held by `assets`, which therefore must stay alive and
    // unchanged while the map is in use.
    std::unordered_map<std::string_view, json::object> by_record;
    by_record.reserve(assets.size());
    for (const auto& asset : assets) {
      const auto* record = std::get_if<std::string>(&asset.Get("tableData"));
      if (record == nullptr) continue;
      auto [it, fresh] = by_record.try_emplace(*record);
      if (!fresh) continue;  // the first row of a record counts
      it->second.reserve(held.size());
      for (std::string_view feature : held) it->second[feature] = DecodeFeature(asset.Get(feature));
    }
    // Walking the page, not the map, keeps the record order of the first query.
    for (auto& doc : page.records) {
      const json::value* id = doc.if_contains("id");
      if (id == nullptr || !id->is_string()) continue;
      // Each record id is read once: its settings move into it.
      if (auto it = by_record.find(id->get_string()); it != by_record.end()) doc["_settings"] = std::move(it->second);
    }
  }

  std::shared_ptr<db::Client> db_;
};

}  // namespace

std::shared_ptr<Reads> NewReads(std::shared_ptr<db::Client> db) { return std::make_shared<SqlReads>(std::move(db)); }

}  // namespace permission::store
