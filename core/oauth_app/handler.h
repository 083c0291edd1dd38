// The HTTP side of the records under "/core/oauthApp": the six routes of one record group,
// for administrators only (the route table declares it).
#pragma once

#include "core/kit/record_group.h"
#include "core/oauth_app/logic_impl.h"

namespace oauth_app::handler {

using OauthApp = kit::RecordGroup<logic::OauthApp>;

}  // namespace oauth_app::handler
