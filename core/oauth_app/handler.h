// The HTTP side of the records under "/core/oauthApp": the six routes of one record group,
// for administrators only (the route table declares it).
#pragma once

#include "core/oauth_app/logic_impl.h"
#include "core/router/record_group.h"

namespace oauth_app::handler {

using OauthApp = router::RecordGroup<logic::OauthApp>;

}  // namespace oauth_app::handler
