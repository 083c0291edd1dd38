// The user reads for callers: one user and pages of users within what the caller may see,
// secrets stripped, and the filter rewrites of a user query.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/user/logic_impl.h"

namespace user::logic {

class Rights;

class Query {
 public:
  Query(const Deps& deps, const Rights& rights);

  // See User::GetV2, User::QueryV2 and User::RewriteQuery.
  json::object GetV2(const ctx::Context& c, const std::string& project, const Caller& caller,
                     const std::string& id) const;
  store::UserDocs QueryV2(const ctx::Context& c, const std::string& project, const Caller& caller,
                          db::QueryOption option) const;
  QueryRewrite RewriteQuery(const ctx::Context& c, const std::string& project, db::QueryOption option,
                            const std::optional<json::object>& expand) const;

 private:
  json::object Strip(json::object doc, bool show_app_secret) const;
  // The users an ordinary caller may see (the caller alone without the permissions).
  std::vector<std::string> Visible(const ctx::Context& c, const std::string& project,
                                   const std::string& user_id) const;

  const Deps& deps_;
  const Rights& rights_;
};

}  // namespace user::logic
