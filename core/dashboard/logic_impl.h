// The dashboard logic behind the face of logic.h, as the dashboard fronts call it: reads
// within the caller's view grants with favourite flags, writes with their name, edit and
// recycle-bin rules, deletes and copies, the grants of new dashboards and the change logs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/dashboard/face/package_fetch.h"
#include "core/dashboard/logic.h"
#include "core/media_library/face/paths.h"
#include "lib/db/query_option.h"
#include "lib/entity/row.h"
#include "lib/zip/limits.h"

namespace oplog::logic {
class Writer;
}
namespace role::logic {
class Role;
}
namespace zipio {
struct FileStretch;
}
namespace dashboard::store {
class Store;
class LoginContexts;
struct Page;
}  // namespace dashboard::store

namespace dashboard::logic {

// Who reads: a user, or the service itself acting for the system (the backup's restore),
// which neither the view grants nor the favourite flags concern.
enum class Reader { kUser, kSystem };

struct DashboardList {
  int64_t count = 0;
  std::vector<json::object> dashboards;
};

// A page as the JSON text of its documents' list.
struct DashboardPageText {
  int64_t count = 0;
  std::string json;
};

// Where dashboard packages take media files from and put them, and what an imported
// package may hold.
struct PackageSettings {
  // The media library's layout: its resolver decides a project's folder and refuses a bad
  // project id.
  media_library::paths::Layout media;
  zipio::Limits limits;
  packages::FetchLimits fetch;
};

struct Deps {
  std::shared_ptr<const store::Store> store;
  std::shared_ptr<const store::LoginContexts> contexts;  // may be null: no cached grants
  std::shared_ptr<const role::logic::Role> roles;        // the administrator check
  // The caller's permission context, read from the cache or built from storage; a read
  // that fails throws, so that nothing is answered without the grants.
  std::function<json::object(const ctx::Context&, const std::string& project, const std::string& user_id)>
      permission_context;
  std::shared_ptr<const oplog::logic::Writer> log;  // may be null: no change logs
  std::string root_user;
  PackageSettings packages;
};

class Dashboards final : public Dashboard {
 public:
  explicit Dashboards(Deps deps);

  // The dashboard with its relations and the caller's favourite flag; {} when no dashboard
  // has the id or the caller's view grants leave it out.
  json::object Get(const ctx::Context& c, const std::string& project, const std::string& user_id,
                   const std::string& id, Reader reader = Reader::kUser) const;
  // The dashboards of the option within the caller's view grants. The favourite, relation
  // id and time conditions are rewritten into conditions on the stored columns; an
  // "online" condition, or an "$and" that the view grants cannot join, is 400.
  DashboardList Query(const ctx::Context& c, const std::string& project, const std::string& user_id,
                      db::QueryOption option, Reader reader = Reader::kUser) const;
  // Query for a user, its documents written as the JSON text of their list (the text
  // json::Marshal makes of Query's), each related document written once per page.
  DashboardPageText QueryText(const ctx::Context& c, const std::string& project, const std::string& user_id,
                              db::QueryOption option) const;

  // Stores the document (a new id when it has none) owned by the caller, with the caller's
  // favourite row and the grants of the caller's marker roles; answers the id.
  std::string Create(const ctx::Context& c, const std::string& project, const Caller& caller, json::object doc) const;
  // Writes the keys the document sets (null clears a nullable column); 400/120050026
  // without the edit grant.
  void Update(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
              json::object fields) const;
  // Writes every column; inserts when no dashboard has the id.
  void Replace(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
               json::object fields) const;
  void Delete(const ctx::Context& c, const std::string& project, const Caller& caller,
              const std::string& id) const override;
  // A copy of a dashboard the caller may view, under a new id, with the changes applied
  // and fresh cell keys; answers the copy.
  json::object Copy(const ctx::Context& c, const std::string& project, const Caller& caller,
                    const std::string& source_id, json::object changes) const;

  // The package of a dashboard the caller may view ("dashboard.json", then every file of
  // the project's media folder whose base name the document names), encrypted when the
  // password is not empty. Everything that can refuse it is checked here (a package past
  // the format's bounds is 400); the writer answered then makes the package into the sink
  // as it reads the files, and throws when a file fails it halfway.
  using PackageSink = std::function<void(std::string_view bytes)>;
  using PackageWriter = std::function<void(const PackageSink& sink)>;
  PackageWriter Export(const ctx::Context& c, const std::string& project, const std::string& user_id,
                       const std::string& id, const std::string& password) const;
  // Unpacks the package's media files into the project's media folder and answers its
  // "dashboard.json" (with the project's id for "__project_id__"), which is not stored. A
  // package that breaks a rule is 400/120050008 with nothing written.
  json::object Import(const ctx::Context& c, const std::string& project, std::string package,
                      const std::string& password) const;
  // The same for a package read where it lies in a file (an upload spooled to disk).
  json::object Import(const ctx::Context& c, const std::string& project, const zipio::FileStretch& package,
                      const std::string& password) const;
  // The package an online import names, within the fetch limits.
  std::string FetchPackage(const std::string& url) const;
  const PackageSettings& package_settings() const { return deps_.packages; }

 private:
  // The rewrites of a list query for the store; false when nothing can match (no
  // favourite meets its condition). `marks`: whether the rows take the caller's flags.
  bool RewriteList(const ctx::Context& c, const std::string& project, const std::string& user_id,
                   db::QueryOption& option, Reader reader, bool& marks) const;
  // The rows of a list query after its rewrites, with the caller's favourite flags.
  store::Page ReadPage(const ctx::Context& c, const std::string& project, const std::string& user_id,
                       db::QueryOption option, Reader reader) const;
  bool Unrestricted(const ctx::Context& c, const std::string& project, const std::string& user_id) const;
  // The ids the caller may view, or (empty) every dashboard.
  std::vector<std::string> ViewList(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                    Reader reader) const;
  // Refuses with `refusal` a caller whose grants list (`list_key`) leaves the dashboard out.
  void RequireGrant(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
                    const char* list_key, const std::function<void()>& refusal) const;
  void GrantInContext(const ctx::Context& c, const std::string& project, const std::string& user_id,
                      const std::string& id) const;
  void MarkFocus(const ctx::Context& c, const std::string& project, const std::string& user_id,
                 std::vector<entity::Row>& rows) const;
  // The change log of a write, by the kind of dashboard the document shows. The entry
  // relates to the dashboard as stored now: `relations_from` is its document where the
  // caller has it, `stored` its row as just read back (consumed); else it is read here.
  void WriteLog(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& type,
                const std::string& id, const json::object& data, const json::object* old,
                const json::object* relations_from = nullptr, entity::Row* stored = nullptr) const;

  Deps deps_;
};

}  // namespace dashboard::logic
