// Dashboard versions as their routes call them: saved copies of a dashboard's content on
// the owned-records kit, the six operations with the caller's id (logic_impl.h implements
// them with the visibility of the caller's record filters).
#pragma once

#include "core/kit/owned_records.h"

namespace dashboard_version::logic {

using Page = kit::RecordPage;
// Codes: frame::codes::kUsersUnread, frame::codes::kDashboardsUnread (a list's related reads).
using Records = kit::OwnedRecords;

}  // namespace dashboard_version::logic
