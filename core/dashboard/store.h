// The data access of dashboards: the tables "dashboard" and "dashboard_focus", the name
// checks, the reads with their related rows, and the writes that keep a dashboard and its
// favourites, model links and home references together in one transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dashboard/reads.h"
#include "lib/db/flat_rows.h"
#include "lib/json/json.h"

namespace redisdb {
class Client;
}

namespace dashboard::store {

// The related rows of a page, each once: by relation ("user", "table", "catalog", "site"
// with its theme) and id.
using PageRelations = std::map<std::string, std::map<std::string, entity::Row, std::less<>>, std::less<>>;

// Where a page's related rows go: onto each row that names them, or apart in the page.
enum class Relations { kOnEachRow, kApart };

struct Page {
  int64_t count = 0;  // the total when the option asks for it
  std::vector<entity::Row> rows;
  PageRelations related;  // with Relations::kApart
};

// A page read flat: the dashboards' own columns as one table, the related rows apart.
struct FlatPage {
  int64_t count = 0;  // the total when the option asks for it
  db::FlatRows rows;
  PageRelations related;
};

// Whose roles gain the grants of a new dashboard: the roles of that user (none when
// empty) whose permission lists hold the markers.
struct NewGrants {
  std::string user_id;
};

// A dashboard row carries its owner, model, catalog and site (with its theme) under
// related["user"], ["table"], ["catalog"] and ["site"], the site's theme under the site's
// related["theme"], and its record under carried["tableData"].
class Store : public Reads {
 public:
  // The row with its relations; an empty row (no id) when none has the id. Relations that
  // cannot be read are empty rows, except a theme whose read fails otherwise than "not
  // found", which throws.
  virtual entity::Row Find(const ctx::Context& c, std::string_view project, std::string_view id) const = 0;
  // The rows of the option with the relations its projection names, each kind read once per page
  // (400/frame::codes::kUsersUnread users, frame::codes::kModelsUnread models,
  // frame::codes::kCatalogsUnread catalogs, frame::codes::kSitesUnread sites, wrapping the cause);
  // records of node dashboards once per model, their failure logged. With Relations::kApart the
  // related rows stay in the page, once each, and the rows carry only their records.
  virtual Page List(const ctx::Context& c, std::string_view project, db::QueryOption option,
                    Relations relations = Relations::kOnEachRow) const = 0;
  // List with Relations::kApart, the rows read flat, the same statements run; nothing read
  // (nullopt) when the projection asks for the records of node dashboards, which only
  // List carries.
  virtual std::optional<FlatPage> ListFlat(const ctx::Context& c, std::string_view project,
                                           db::QueryOption option) const = 0;

  // 400/errors::codes::kBlankName for a name blank after trimming, 400/errors::codes::kNameTaken
  // "名称[%s]已被占用" when a live dashboard other than `id` of that catalog and site (each only when not
  // empty) has it; the error's field is "name".
  virtual void CheckName(const ctx::Context& c, std::string_view project, std::string_view id,
                         std::string_view name, std::string_view catalog, std::string_view site) const = 0;
  // The name under which the dashboard enters the recycle bin: empty when no recycled dashboard of
  // that catalog and site has `name`, else name_1, name_2 ...
  // (400/dashboard::codes::kBadRecycledName when a candidate's last "_" part is not a number).
  virtual std::string RecycledName(const ctx::Context& c, std::string_view project, std::string_view id,
                                   std::string_view name, std::string_view catalog, std::string_view site) const = 0;
  // The favourite rows of those dashboards and users.
  virtual std::vector<entity::Row> Focus(const ctx::Context& c, std::string_view project,
                                         const std::vector<std::string>& dashboard_ids,
                                         const std::vector<std::string>& user_ids) const = 0;
  // The user's favourite flags of those dashboards by dashboard id, read as Focus reads
  // them: the first row of a dashboard counts, a flag that is no boolean is false.
  virtual std::map<std::string, bool, std::less<>> FocusFlags(const ctx::Context& c, std::string_view project,
                                                              const std::vector<std::string>& dashboard_ids,
                                                              std::string_view user_id) const = 0;
  // The user's favourite rows whose flag meets the condition (400/frame::codes::kUsersUnread on
  // failure).
  virtual std::vector<entity::Row> FocusWhere(const ctx::Context& c, std::string_view project,
                                              std::string_view user_id, const json::value& condition) const = 0;

  // Each write is one transaction: a failure changes nothing and answers
  // 400/errors::codes::kWriteFailed wrapping the cause; a missing project database, table or column
  // is repaired once.
  //
  // Inserts the dashboard, its favourite row (when it has a dashboard id) and the grants
  // of the new id into the permission lists of the roles that hold their markers.
  virtual void CreateWrap(const ctx::Context& c, std::string_view project, const entity::Row& dashboard,
                          const entity::Row& focus, const NewGrants& grants) const = 0;
  // Writes the set columns of the row, then inserts the favourite row when `create_focus`,
  // else sets the caller's favourite flag (when the row has one), then sets `cleared`
  // columns to NULL.
  virtual void UpdateWrap(const ctx::Context& c, std::string_view project, std::string_view user_id,
                          const entity::Row& dashboard, const entity::Row& focus, bool create_focus,
                          const std::vector<std::string>& cleared) const = 0;
  // Writes every column (inserting when no row has the id), then the caller's favourite
  // flag when the row has one.
  virtual void ReplaceWrap(const ctx::Context& c, std::string_view project, std::string_view user_id,
                           const entity::Row& dashboard) const = 0;
  // Removes the dashboard, resets the home references ("did") of roles and users that
  // name it, and removes its model links and favourite rows.
  virtual void DeleteWrap(const ctx::Context& c, std::string_view project, std::string_view id) const = 0;
  // Inserts the copy with the changes' set columns over its own, the favourite row and
  // the grants, as CreateWrap; answers the row as inserted.
  virtual entity::Row CopyWrap(const ctx::Context& c, std::string_view project, entity::Row copy,
                               const entity::Row& changes, const entity::Row& focus, const NewGrants& grants) const = 0;
  // The copy just inserted as `inserted`, read as Find reads it, except that its page
  // texts ("data", "draft") are the inserted ones, not read again: they are megabytes.
  virtual entity::Row FindInserted(const ctx::Context& c, std::string_view project, entity::Row inserted) const = 0;
};

std::shared_ptr<Store> NewStore(std::shared_ptr<db::Client> db);

// The cached permission contexts of the users ("{project}:loginInfo").
class LoginContexts {
 public:
  virtual ~LoginContexts() = default;
  // Adds the id to the view, edit and delete lists (those that are lists) of the user's
  // cached context, when per-dashboard grants are on for it and it is not an
  // administrator's. When the read or the write fails the context is dropped, to be built
  // again from storage (which holds the role grants); failures are logged, not thrown.
  virtual void AddGrant(const ctx::Context& c, std::string_view project, std::string_view user_id,
                        std::string_view id) const = 0;
};

std::shared_ptr<LoginContexts> NewLoginContexts(std::shared_ptr<redisdb::Client> redis);

// The grant texts of a new dashboard that a role's permission list asks for with its
// markers, in the order view, edit, delete; none without a marker.
std::vector<std::string> GrantsFor(const json::array& permissions, std::string_view dashboard_id);

}  // namespace dashboard::store
