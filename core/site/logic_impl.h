// The site logic behind the domain's face.
#pragma once

#include <memory>

#include "core/site/logic.h"
#include "core/site/store.h"

namespace site::logic {

class Site : public Sites {
 public:
  explicit Site(std::shared_ptr<store::Site> store);
};

// The relation rewrites of a list filter, in place: filter keys naming a field of the home
// dashboard or theme join the projection; "dashboardId", "themeId" (and the other "...Id"
// relation keys) become conditions on the relation's column with "<relation>.id" and
// "<relation>.name" projected; "createTime" texts at the top are read as local times.
void RewriteFilter(db::QueryOption& option);

}  // namespace site::logic
