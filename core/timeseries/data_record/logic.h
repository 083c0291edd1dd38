// Data-analysis records as their routes call them: the six operations with the caller's id on
// the owned-records kit, under the records' visibility (logic_impl.h): other users see a
// record when its "permissionType" is "public", its creator always, the root user and
// administrators every record but other users' "self" ones; changes and deletes are for those
// who see a record and are its creator, the root user or an administrator.
#pragma once

#include "core/kit/owned_records.h"

namespace timeseries::data_record::logic {

using Page = kit::RecordPage;
// Codes: errors::codes::kBlankName and errors::codes::kNameTaken (a name a write gives),
// errors::codes::kNotFound (a change or delete of an unknown id; a read of one by the root user
// or an administrator), frame::codes::kUsersUnread (a list's creators).
using Records = kit::OwnedRecords;

}  // namespace timeseries::data_record::logic
