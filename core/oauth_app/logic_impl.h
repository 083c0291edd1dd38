// The six operations of OAuth client applications: the name check of the writes, two
// drawn credentials on a creation (where the document has none) and on every replace, a
// change of an id no application has refused.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/collection/logic.h"
#include "core/oauth_app/store.h"

namespace oauth_app::logic {

using Page = collection::logic::Page;

class OauthApp {
 public:
  explicit OauthApp(std::shared_ptr<const store::OauthApp> store);

  // Fills the document's id and the credentials it lacks.
  void Create(const ctx::Context& c, const std::string& project, json::object& doc) const;
  void Update(const ctx::Context& c, const std::string& project, const std::string& id, json::object doc) const;
  void Replace(const ctx::Context& c, const std::string& project, const std::string& id, json::object doc) const;
  // {} for an id no application has; the one answer that carries the client secret.
  json::object Get(const ctx::Context& c, const std::string& project, const std::string& id) const;
  Page Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const;
  void Delete(const ctx::Context& c, const std::string& project, const std::string& id) const;

 private:
  // The name check of a change (only a name it gives) and the application's presence.
  void CheckChange(const ctx::Context& c, const std::string& project, const std::string& id,
                   const json::object& doc) const;

  std::shared_ptr<const store::OauthApp> store_;
};

}  // namespace oauth_app::logic
