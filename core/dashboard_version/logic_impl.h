// The version logic as the version fronts call it: saved copies of a dashboard's content,
// seen by the root user and administrators all, by other users only for the dashboards
// their record filters admit, and changed or deleted by their creators (or the root user
// and administrators).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/dashboard_version/logic.h"
#include "core/dashboard_version/store.h"
#include "lib/db/query_option.h"
#include "lib/json/json.h"

namespace role::logic {
class Role;
}

namespace dashboard_version::logic {

// A page as the answer writes it: the count and the documents' list as JSON text.
struct PageText {
  int64_t count = 0;
  std::string json;
};

struct Deps {
  std::shared_ptr<const store::Versions> store;
  std::shared_ptr<const role::logic::Role> roles;  // the administrator check
  // The user's record filters; a read that fails throws, so nothing is shown without them.
  std::function<std::vector<store::RecordGrant>(const ctx::Context&, const std::string& project,
                                                const std::string& user_id)>
      record_filters;
  std::string root_user;
};

// Update, Replace and Delete of another user's version, or a document naming another
// creator, are 401 ErrNoPerm for a caller who is neither the root user nor an
// administrator; Replace keeps the stored creation time; Delete of an unknown id is no
// error. Query turns the relation id keys ("dashboardId", "userId") into conditions on the
// relation columns; an "online" condition, or an "$and" that the visibility cannot join, is
// 400.
class Versions : public Records {
 public:
  explicit Versions(Deps deps);

  std::string Create(const ctx::Context& c, const std::string& project, const std::string& user_id,
                     json::object doc) const override;
  void Update(const ctx::Context& c, const std::string& project, const std::string& user_id, const std::string& id,
              json::object doc) const override;
  void Replace(const ctx::Context& c, const std::string& project, const std::string& user_id, const std::string& id,
               json::object doc) const override;
  json::object Get(const ctx::Context& c, const std::string& project, const std::string& user_id,
                   const std::string& id) const override;
  Page Query(const ctx::Context& c, const std::string& project, const std::string& user_id,
             db::QueryOption option) const override;
  // The same page as the text json::Marshal writes of its documents' list.
  PageText QueryText(const ctx::Context& c, const std::string& project, const std::string& user_id,
                     db::QueryOption option) const;
  void Delete(const ctx::Context& c, const std::string& project, const std::string& user_id,
              const std::string& id) const override;

 private:
  // Rewrites the option for the store: the caller's visibility, the relation fields and
  // ids, the time texts; false when the caller may see no version.
  bool RewritePage(const ctx::Context& c, const std::string& project, const std::string& user_id,
                   db::QueryOption& option) const;
  // The rows of Query with their related rows apart; none when the caller may see none.
  store::Page ReadPage(const ctx::Context& c, const std::string& project, const std::string& user_id,
                       db::QueryOption option) const;
  bool Unrestricted(const ctx::Context& c, const std::string& project, const std::string& user_id) const;
  // The dashboards whose versions the caller sees; none for a user without record filters.
  std::vector<std::string> Permitted(const ctx::Context& c, const std::string& project,
                                     const std::string& user_id) const;
  // Refuses a caller who may not change the stored version or names another creator.
  void RequireOwner(const ctx::Context& c, const std::string& project, const std::string& user_id,
                    const entity::Row& stored, const json::object& doc) const;

  Deps deps_;
};

}  // namespace dashboard_version::logic
