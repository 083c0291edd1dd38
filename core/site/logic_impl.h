// The site logic behind the domain's face.
#pragma once

#include <memory>

#include "core/site/logic.h"
#include "core/site/store.h"

namespace site::logic {

class Site : public Sites {
 public:
  explicit Site(std::shared_ptr<store::Site> store);

  void Create(const ctx::Context& c, const std::string& project, json::object& doc) const override;
  void Update(const ctx::Context& c, const std::string& project, const std::string& id,
              json::object doc) const override;
  void Replace(const ctx::Context& c, const std::string& project, const std::string& id,
               json::object doc) const override;
  json::object Get(const ctx::Context& c, const std::string& project, const std::string& id) const override;
  Page Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const override;
  void Delete(const ctx::Context& c, const std::string& project, const std::string& id) const override;

 private:
  void CheckName(const ctx::Context& c, const std::string& project, const std::string& id,
                 const std::string& name) const;

  std::shared_ptr<store::Site> store_;
};

// The relation rewrites of a list filter, in place: filter keys naming a field of the home
// dashboard or theme join the projection; "dashboardId", "themeId" (and the other "...Id"
// relation keys) become conditions on the relation's column with "<relation>.id" and
// "<relation>.name" projected; "createTime" texts at the top are read as local times.
void RewriteFilter(db::QueryOption& option);

}  // namespace site::logic
