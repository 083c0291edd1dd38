/*
 * Reads and writes the rows of "catalog" through the SQL client. A read fetches the catalogs first
 * and their relations after, then attaches them: users and sites as related rows, the parent as
 * JSON under "parentObj", a site with its theme. Creates and replaces go through the shared record
 * table, while a change and a subtree delete open their own transactions. DeleteTree does not walk
 * the tree: it removes just the ids it is handed, so a list such as Subtree's has to be gathered
 * first.
 */
#include "core/catalog/store.h"

#include <algorithm>
#include <map>

#include "core/kit/record_store.h"
#include "lib/db/client.h"
#include "lib/db/find_in.h"
#include "lib/db/tree_walk.h"
#include "lib/db/write_repair.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/log/logger.h"

namespace catalog::store {

namespace {

constexpr int64_t kSitesFailed = 120050014;
constexpr int64_t kClearFailed = 120040001;
constexpr int64_t kDeleteFailed = 120020016;

const entity::Schema& Kind() { return entity::CatalogSchema(); }

using kit::DropUserSecrets;
using kit::DistinctTexts;

// The related row, or none when it is gone or cannot be read.
bool ReadRelated(db::Client& db, const ctx::Context& c, std::string_view project, const entity::Schema& kind,
                 const std::string& id, entity::Row* out) {
  // An empty key means that no relation is set, so the answer is none without a query.
  if (id.empty()) return false;
  try {
    return db.FindByID(c, project, kind.TableName(), id, out, &kind.Table());
  } catch (const std::exception& e) {
    // A failed read costs the caller this relation, not the whole record, so it is only logged at
    // debug level and answered like a missing row.
    logger::Debugf("目录关联记录读取失败: %s", e.what());
    return false;
  }
}

// The site's theme; one that is gone (or cannot be read) as a theme named by its id.
void AttachTheme(db::Client& db, const ctx::Context& c, std::string_view project, entity::Row& site) {
  const std::string theme_id = site.Text("theme");
  if (theme_id.empty()) return;
  entity::Row theme;
  if (!ReadRelated(db, c, project, entity::ThemeSchema(), theme_id, &theme) || theme.Text("id").empty()) {
    theme = entity::ThemeSchema().NewRow();
    theme.Set("id", theme_id);
    theme.Set("name", theme_id);
  }
  site.SetRelated("theme", std::move(theme));
}

// A relation of the list: the catalog column naming it, its kind and what to read of it.
struct Relation {
  std::string_view column;
  const entity::Schema& kind;
  bool keeps_key;  // "parent" keys stay in the main projection as they are
  json::object projection;  // empty: not asked for
};

// Claims a projection key for the relation; false when the key is neither its column nor a dotted
// field of it. For "site", the key "site.domain" puts "site" into the main projection and "domain"
// into the relation's own. A key like "siteName" is not taken, because the character after the
// column has to be a dot.
bool TakeRelation(Relation& r, std::string_view key, const json::value& value, json::object& main) {
  // The length is compared first, which keeps the index of the dot within the key.
  const bool sub = key.size() > r.column.size() && key.starts_with(r.column) && key[r.column.size()] == '.';
  if (key != r.column && !sub) return false;
  if (r.keeps_key) {
    main[key] = value;
  } else {
    main[r.column] = 1;
  }
  // The id is needed to match the rows to their catalogs later. Setting it also marks the relation
  // as asked for, since Query skips a relation whose projection is empty.
  r.projection["id"] = 1;
  r.projection["name"] = 1;
  if (sub) r.projection[key.substr(r.column.size() + 1)] = value;
  return true;
}


json::array TextArray(const std::vector<std::string>& texts) {
  json::array out;
  for (const auto& t : texts) out.emplace_back(t);
  return out;
}

class SqlStore : public Store {
 public:
  explicit SqlStore(std::shared_ptr<db::Client> db)
      : db_(db), table_(std::move(db), Kind(), kit::TableShape().KeepStored({"createTime"})) {}

  entity::Row Get(const ctx::Context& c, std::string_view project, std::string_view id) const override {
    entity::Row row;
    // A failure of this first read is thrown, unlike those of the relations, and an unknown id
    // answers an empty row.
    if (!db_->FindByID(c, project, Kind().TableName(), std::string(id), &row, &Kind().Table())) return {};
    entity::Row related;
    if (ReadRelated(*db_, c, project, entity::UserSchema(), row.Text("user"), &related)) {
      DropUserSecrets(related);
      row.SetRelated("user", std::move(related));
    }
    // The row was moved from or may hold part of a failed read, so it is emptied before the next
    // relation uses it.
    related = {};
    if (ReadRelated(*db_, c, project, entity::SiteSchema(), row.Text("site"), &related)) {
      AttachTheme(*db_, c, project, related);
      row.SetRelated("site", std::move(related));
    }
    related = {};
    if (ReadRelated(*db_, c, project, Kind(), row.Text("parent"), &related)) {
      try {
        // The conversion can throw; the catalog is then returned without its parent.
        row.carried["parentObj"] = Kind().RowJson(related);
      } catch (const std::exception& e) {
        logger::Debugf("目录父级转换失败: %s", e.what());
      }
    }
    return row;
  }

  int64_t CountName(const ctx::Context& c, std::string_view project, std::string_view id, std::string_view name,
                    std::string_view type, const std::optional<std::string>& parent) const override {
    db::QueryOption q;
    // Leaving out the record's own id lets it keep its name when it is saved again.
    q.filter = json::object{{"id", json::object{{"$ne", id}}}, {"name", name}};
    // An empty type and a root's parent are stored as the empty text or as NULL.
    const auto empty_or_null = [](std::string_view column) {
      return json::object{{"$or", json::array{json::object{{column, ""}},
                                              json::object{{column, json::object{{"$exists", false}}}}}}};
    };
    // Type and parent may each need an "$or", and an object holds a key once, so the groups are
    // collected under "$and". An empty type with parent "" gives two groups; type "a" with no
    // parent given adds only the type to the filter and leaves "$and" out.
    json::array all;
    if (type.empty()) {
      all.emplace_back(empty_or_null("type"));
    } else {
      q.filter["type"] = type;
    }
    if (parent && parent->empty()) {
      all.emplace_back(empty_or_null("parent"));
    } else if (parent) {
      q.filter["parent"] = *parent;
    }
    if (!all.empty()) q.filter["$and"] = std::move(all);
    return db_->Count(c, project, Kind().TableName(), std::move(q), &Kind().Table());
  }

  // Splits the projection into one for the catalogs and one for each relation, reads the page,
  // then joins the relations to it in memory by id. Twenty catalogs sharing three sites ask for
  // three site ids, not twenty. Themes are the exception: AttachTheme looks one up for each site
  // found.
  Page Query(const ctx::Context& c, std::string_view project, db::QueryOption option) const override {
    Relation relations[] = {{"parent", Kind(), true, {}},
                            {"user", entity::UserSchema(), false, {}},
                            {"site", entity::SiteSchema(), false, {}}};
    json::object main;
    for (const auto& [key, value] : option.project) {
      // The search stops at the first relation that takes the key; a key that none takes goes to
      // the main projection unchanged.
      if (!std::any_of(std::begin(relations), std::end(relations),
                       [&](Relation& r) { return TakeRelation(r, key, value, main); })) {
        main[key] = value;
      }
    }
    main.erase("disable");
    main.erase("child");
    // Written after the caller's keys, so a value given for either is overwritten, and an empty
    // projection becomes these two columns.
    main["id"] = 1;
    main["name"] = 1;
    // The parent's keys read its column: "parent.name" names none.
    if (!relations[0].projection.empty()) {
      // An erase already yields the next position to test, so the iterator advances only past keys
      // that stay.
      for (auto it = main.begin(); it != main.end();) {
        it = std::string_view(it->key()).starts_with("parent.") ? main.erase(it) : std::next(it);
      }
      main["parent"] = 1;
    }
    // Asking for "user.password" must not bring it into the read. The projection of a requested
    // user cannot become empty here, as "id" and "name" remain.
    relations[1].projection.erase("password");
    relations[1].projection.erase("oldPwdList");
    option.project = std::move(main);

    Page page;
    db::Holder h;
    h.type = &Kind().Table();
    page.count = db_->FindFilter(c, project, Kind().TableName(), std::move(option), &h);
    for (auto& r : relations) {
      if (r.projection.empty()) continue;
      std::map<std::string, entity::Row, std::less<>> found;
      const auto read = [&] {
        for (auto& row :
             db::FindIn(*db_, c, project, r.kind.TableName(), r.kind.Table(), "id", DistinctTexts(h.rows, r.column),
                        r.projection)) {
          DropUserSecrets(row);
          // The move is only a cast at this point, so the id is still read from the intact row.
          // Should an id come twice, the first row stays.
          found.emplace(row.Text("id"), std::move(row));
        }
      };
      // The sites' read answers a failure with its own code; the other relations' go on as they are.
      if (&r.kind == &entity::SiteSchema()) {
        errors::WithCode(kSitesFailed, read);
        // Themes go on before the join, so that the sites handed to the catalogs below already
        // carry them.
        for (auto& [id, site] : found) AttachTheme(*db_, c, project, site);
      } else {
        read();
      }
      for (auto& row : h.rows) {
        auto it = found.find(row.Text(r.column));
        // A key whose row was not found leaves the catalog in the list without that relation.
        if (it == found.end()) continue;
        // Kinds are told apart by address, which relies on a schema accessor returning the same
        // object on each call. Unlike in Get, a parent that cannot be converted fails the whole
        // list.
        if (&r.kind == &Kind()) {
          row.carried["parentObj"] = Kind().RowJson(it->second);
        } else {
          // Passed without a move, because several catalogs of the page can share one user or
          // site.
          row.SetRelated(r.column, it->second);
        }
      }
    }
    page.rows = std::move(h.rows);
    return page;
  }

  std::optional<double> HighestOrder(const ctx::Context& c, std::string_view project) const override {
    // Descending order with a limit of one puts the largest value in the first row, so a single
    // short read is enough.
    db::QueryOption q;
    // Catalogs without an order are left out: some engines sort NULL first when descending.
    q.filter = json::object{{"order", json::object{{"$exists", true}}}};
    q.sort = json::object{{"order", -1}};
    q.limit = 1;
    q.project = json::object{{"order", 1}};
    db::Holder h;
    h.type = &Kind().Table();
    db_->FindFilter(c, project, Kind().TableName(), std::move(q), &h);
    if (h.rows.empty()) return std::nullopt;
    const entity::Value& order = h.rows.front().Get("order");
    // The value may come back as a floating or a whole number. Both are answered as a double, and
    // a value of another type counts as no order.
    if (const auto* d = std::get_if<double>(&order)) return *d;
    if (const auto* i = std::get_if<int64_t>(&order)) return static_cast<double>(*i);
    return std::nullopt;
  }

  std::vector<std::string> Subtree(const ctx::Context& c, std::string_view project,
                                   std::string_view id) const override {
    return db::WithDescendants(c, *db_, std::string(project), Kind(), {std::string(id)});
  }

  void Create(const ctx::Context& c, std::string_view project, entity::Row row) const override {
    table_.CreateRow(c, project, std::move(row));
  }

  // Writes only the columns that carry something: nulls, empty texts, the id and the creation time
  // are skipped. A row with name "a" and an empty type therefore changes the name alone; emptying
  // a column takes an entry in `cleared`.
  void Update(const ctx::Context& c, std::string_view project, entity::Row row,
              const std::vector<std::string>& cleared) const override {
    const std::string id = row.Text("id");
    db::Record changed;
    for (auto& [column, value] : row.values) {
      if (entity::IsNull(value) || column == "id" || column == "createTime") continue;
      if (const auto* text = std::get_if<std::string>(&value); text && text->empty()) continue;
      changed.row.values.emplace(column, value);
    }
    // The whole transaction sits inside the repair, and the closure moves nothing out of its
    // captures, so it can run a second time with the same data.
    db::WriteRepairingOnce(*db_, c, project, {&Kind()}, db::RepairColumns::kYes, [&] {
      db_->Transaction([&](db::SimpleClient& tx) {
        if (!changed.row.values.empty()) tx.Update(c, project, Kind().TableName(), id, changed);
        if (cleared.empty()) return;
        db::Record nulls;
        // The loop above drops nulls, so they need a record of their own. It is written second: a
        // column both set and cleared ends up NULL.
        for (const auto& column : cleared) nulls.row.values.emplace(column, entity::Value());
        errors::WithCode(kClearFailed, [&] { tx.Update(c, project, Kind().TableName(), id, nulls); });
      });
    });
  }

  void Replace(const ctx::Context& c, std::string_view project, entity::Row row) const override {
    table_.ReplaceRow(c, project, std::move(row));
  }

  void DeleteTree(const ctx::Context& c, std::string_view project, const std::vector<std::string>& ids,
                  bool keep_models_filed) const override {
    const auto& dashboards = entity::DashboardSchema();
    const auto& models = entity::TableSchema();
    errors::WithCode(kDeleteFailed, [&] {
      const db::TableSpec tables[] = {{Kind().TableName(), &Kind().Table()},
                                      {dashboards.TableName(), &dashboards.Table()},
                                      {models.TableName(), &models.Table()}};
      // The writes below touch all three tables, so these are set up first, before the transaction
      // opens. A failure here carries the delete's code as well.
      db_->CreateTables(c, project, tables);
      db_->Transaction([&](db::SimpleClient& tx) {
        // For the ids "c1" and "c2" and the column "catalog" the filter is
        // {"catalog":{"$in":["c1","c2"]}}.
        const auto in_tree = [&](std::string_view column) {
          db::QueryOption q;
          q.filter = json::object{{column, json::object{{"$in", TextArray(ids)}}}};
          return q;
        };
        tx.DeleteFilter(c, project, Kind().TableName(), in_tree("id"));
        db::Record unfiled;
        // Unfiled is written as the empty text, not as NULL; the dashboards and models themselves
        // stay.
        unfiled.row.Set("catalog", std::string());
        tx.UpdateMany(c, project, dashboards.TableName(), in_tree("catalog"), unfiled);
        // Models that stay filed keep the ids of the removed catalogs, so ModelsIn still finds
        // them by those ids.
        if (!keep_models_filed) tx.UpdateMany(c, project, models.TableName(), in_tree("catalog"), unfiled);
      });
    });
  }

  std::vector<std::string> ModelsIn(const ctx::Context& c, std::string_view project,
                                    const std::vector<std::string>& ids) const override {
    const auto& models = entity::TableSchema();
    db::QueryOption q;
    q.filter = json::object{{"catalog", json::object{{"$in", TextArray(ids)}}}};
    q.project = json::object{{"id", 1}};
    q.sort = json::object{{"id", 1}};
    db::Holder h;
    h.type = &models.Table();
    db_->FindFilter(c, project, models.TableName(), std::move(q), &h);
    return DistinctTexts(h.rows, "id");
  }

 private:
  // Declared before table_ on purpose of order: the constructor copies the pointer into db_ and
  // then moves it into table_. Swapped, db_ would be copied from a pointer already given away.
  std::shared_ptr<db::Client> db_;
  kit::RecordTable table_;  // the plain writes of "catalog"
};

}  // namespace

std::shared_ptr<Store> NewStore(std::shared_ptr<db::Client> db) { return std::make_shared<SqlStore>(std::move(db)); }

// The full store seen through its reading base, so code that only looks up catalogs does not
// depend on the writes.
std::shared_ptr<Reads> NewReads(std::shared_ptr<db::Client> db) { return NewStore(std::move(db)); }

}  // namespace catalog::store
