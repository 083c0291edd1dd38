/*
 * Reads versions with their creators and dashboards, and finds the dashboards that a set of record
 * grants admits. A single read fetches the version and then each related row by id. A list splits
 * the projection into the version's own columns and one projection per relation, reads the page,
 * gathers the distinct ids its rows name and fetches the related rows with one read per kind.
 * Query and QueryFlat share the split and the related read and differ in how they hold the version
 * rows.
 */
#include "core/dashboard_version/store.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>

#include "core/kit/record_store.h"
#include "lib/db/client.h"
#include "lib/db/find_in.h"
#include "lib/db/flat_rows.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"

namespace dashboard_version::store {

namespace {

constexpr int64_t kCreatorsFailed = 120050011;
constexpr int64_t kDashboardsFailed = 120050016;

const entity::Schema& Kind() { return entity::DashboardDraftSchema(); }

using kit::DropUserSecrets;

// A relation of the list: the version column naming it, its kind and what to read of it.
struct Relation {
  // One name with three uses: the projection prefix, the version column holding the related id,
  // and the key in the page's related rows.
  std::string_view column;
  const entity::Schema& kind;
  int64_t failure;
  json::object projection;  // empty: not asked for
};

// Moves "<column>" and "<column>.<field>" off the main projection into the relation's.
bool TakeRelation(Relation& r, std::string_view key, const json::value& value, json::object& main) {
  // The dot check keeps similar names apart: "user.name" has '.' at index 4 and belongs to "user",
  // while "username" has 'n' there and stays a column of the version.
  if (key != r.column && !(key.starts_with(r.column) && key.size() > r.column.size() && key[r.column.size()] == '.')) {
    return false;
  }
  // The version's column must be read, or there would be no ids to look up. The related "id" is
  // needed to key the rows found, and a projection that is not empty marks the relation as asked
  // for.
  main[r.column] = 1;
  r.projection["id"] = 1;
  r.projection["name"] = 1;
  if (key.size() > r.column.size()) r.projection[key.substr(r.column.size() + 1)] = value;
  return true;
}

// The texts of value(0) to value(n - 1) in first-seen order, each once; empty texts and
// other values left out.
template <typename ValueAt>
std::vector<std::string> Distinct(size_t n, const ValueAt& value) {
  std::vector<std::string> ids;
  // The views point into the texts that value(i) refers to, not into ids, whose growth may move
  // its strings. So value must return references that stay valid through the loop.
  std::set<std::string_view> seen;
  for (size_t i = 0; i < n; ++i) {
    const auto* id = std::get_if<std::string>(&value(i));
    if (id != nullptr && !id->empty() && seen.insert(*id).second) ids.push_back(*id);
  }
  return ids;
}

// A record id of a filter entry as the text the dashboard's "tableData" column holds.
std::string RecordIdText(const json::value& id) {
  // Marshal would put quotes around a string, and "r1" would then match no column text; a number
  // such as 7 becomes "7".
  if (id.is_string()) return std::string(id.get_string());
  return json::Marshal(id);
}

json::array TextArray(const std::vector<std::string>& texts) {
  json::array out;
  for (const auto& t : texts) out.emplace_back(t);
  return out;
}

class SqlVersions : public kit::RowTableStore<Versions> {
 public:
  // The base is built first, so db is moved from only afterwards.
  explicit SqlVersions(std::shared_ptr<db::Client> db)
      : RowTableStore(db, Kind(), kit::TableShape().KeepStored({"createTime"})), db_(std::move(db)) {}

  entity::Row Get(const ctx::Context& c, std::string_view project, std::string_view id) const override {
    entity::Row row;
    if (!db_->FindByID(c, project, Kind().TableName(), std::string(id), &row, &Kind().Table())) return {};
    if (const std::string user = row.Text("user"); !user.empty()) {
      entity::Row found = Related(c, project, entity::UserSchema(), user);
      DropUserSecrets(found);
      row.SetRelated("user", std::move(found));
    }
    if (const std::string dashboard = row.Text("dashboard"); !dashboard.empty()) {
      row.SetRelated("dashboard", Related(c, project, entity::DashboardSchema(), dashboard));
    }
    return row;
  }

  Page Query(const ctx::Context& c, std::string_view project, db::QueryOption option) const override {
    std::array<Relation, 2> relations = SplitRelations(option);
    Page page;
    db::Holder h;
    h.type = &Kind().Table();
    page.count = db_->FindFilter(c, project, Kind().TableName(), std::move(option), &h);
    ReadRelations(c, project, relations, h.rows.size(),
                  [&](size_t i, std::string_view column) -> const entity::Value& { return h.rows[i].Get(column); },
                  page.related);
    // Moved only now, because ReadRelations looks up the ids in h.rows.
    page.rows = std::move(h.rows);
    return page;
  }

  std::optional<FlatPage> QueryFlat(const ctx::Context& c, std::string_view project,
                                    db::QueryOption option) const override {
    if (option.without_body.value_or(false)) return std::nullopt;
    std::array<Relation, 2> relations = SplitRelations(option);
    FlatPage page;
    page.count = db_->FindFilterFlat(c, project, Kind().TableName(), std::move(option), &Kind().Table(), &page.rows);
    // Returned by reference when the page lacks the column, hence static; Distinct leaves it out.
    static const entity::Value kNull;
    const auto value = [&](size_t i, std::string_view column) -> const entity::Value& {
      const size_t at = page.rows.Find(column);
      return at == std::string_view::npos ? kNull : page.rows.At(i, at);
    };
    ReadRelations(c, project, relations, page.rows.size(), value, page.related);
    return page;
  }


  std::vector<std::string> DashboardsOf(const ctx::Context& c, std::string_view project,
                                        const std::vector<RecordGrant>& grants) const override {
    json::array alternatives;
    // Grants of all of m1 and of r1 in m2 give
    // {"$or":[{"table":"m1"},{"table":"m2","tableData":{"$in":["r1"]}}]}. An entry with neither
    // the flag nor records grants nothing and is skipped.
    for (const auto& g : grants) {
      if (g.model.empty()) continue;
      if (g.all) {
        alternatives.emplace_back(json::object{{"table", g.model}});
      } else if (!g.records.empty()) {
        alternatives.emplace_back(
            json::object{{"table", g.model}, {"tableData", json::object{{"$in", TextArray(g.records)}}}});
      }
    }
    // No usable grant means no dashboards, and an empty "$or" is never sent.
    if (alternatives.empty()) return {};
    db::QueryOption q;
    q.filter = json::object{{"$or", std::move(alternatives)}};
    q.project = json::object{{"id", 1}};
    // One column of many rows: read flat, without a map per row.
    db::FlatRows ids;
    db_->FindFilterFlat(c, project, entity::DashboardSchema().TableName(), std::move(q),
                        &entity::DashboardSchema().Table(), &ids);
    const size_t id = ids.Find("id");
    if (id == std::string_view::npos) return {};
    return Distinct(ids.size(), [&](size_t i) -> const entity::Value& { return ids.At(i, id); });
  }

 private:
  // The relations the projection names, moved off it into their own projections; "id"
  // always projected and "uid" never.
  static std::array<Relation, 2> SplitRelations(db::QueryOption& option) {
    std::array<Relation, 2> relations = {Relation{"user", entity::UserSchema(), kCreatorsFailed, {}},
                                         Relation{"dashboard", entity::DashboardSchema(), kDashboardsFailed, {}}};
    json::object main;
    // {"versionName":1,"user.password":1} leaves versionName, user and id in main, and id and name
    // for the creator once the password is erased below.
    for (const auto& [key, value] : option.project) {
      if (!std::any_of(relations.begin(), relations.end(),
                       [&](Relation& r) { return TakeRelation(r, key, value, main); })) {
        main[key] = value;
      }
    }
    // Set after the loop, so a caller's own value for "id" cannot switch it off.
    main["id"] = 1;
    main.erase("uid");
    option.project = std::move(main);
    relations[0].projection.erase("password");
    relations[0].projection.erase("oldPwdList");
    return relations;
  }

  // The related rows of the page's `count` rows, whose relation columns `value(row,
  // column)` gives, one read per asked relation.
  template <typename ValueAt>
  void ReadRelations(const ctx::Context& c, std::string_view project, const std::array<Relation, 2>& relations,
                     size_t count, const ValueAt& value, entity::PageRelated& related) const {
    for (const auto& r : relations) {
      if (r.projection.empty()) continue;
      auto& found = related[std::string(r.column)];
      const std::vector<std::string> ids =
          Distinct(count, [&](size_t i) -> const entity::Value& { return value(i, r.column); });
      errors::WithCode(r.failure, [&] {
        for (auto& row : db::FindIn(*db_, c, project, r.kind.TableName(), r.kind.Table(), "id", ids, r.projection)) {
          DropUserSecrets(row);
          // Taken out before the row is moved into the map.
          std::string id = row.Text("id");
          found.emplace(std::move(id), std::move(row));
        }
      });
    }
  }

  // The related row by id; an empty row when it or its table is gone.
  entity::Row Related(const ctx::Context& c, std::string_view project, const entity::Schema& kind,
                      const std::string& id) const {
    entity::Row row;
    try {
      if (db_->FindByID(c, project, kind.TableName(), id, &row, &kind.Table())) return row;
    } catch (const errors::ResponseError& e) {
      // Only not-found counts as gone; other failures are rethrown, so a failed read does not pass
      // for a deleted row.
      if (e.code() != errors::ErrNotFound.code()) throw;
    }
    return kind.NewRow();
  }

  std::shared_ptr<db::Client> db_;
};

}  // namespace

std::vector<std::string> RecordIdTexts(const json::array& ids) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (const auto& id : ids) out.push_back(RecordIdText(id));
  return out;
}

std::shared_ptr<Versions> NewVersions(std::shared_ptr<db::Client> db) {
  return std::make_shared<SqlVersions>(std::move(db));
}

}  // namespace dashboard_version::store
