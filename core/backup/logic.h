// The backups as their routes, core.BackupService and the periodic plans call them: who calls
// (the caller's id and address, which the job's log entries carry), what a restore's caller
// may ask beyond the rules, and a page of the records of "backup". The export and restore
// jobs are logic_impl.h's, the plans cycle_logic.h's.
#pragma once

#include <string>

#include "core/kit/record_store.h"

namespace backup::logic {

using Page = kit::RecordPage;

struct Caller {
  std::string user_id;
  std::string remote_addr;
};

// What a restore's caller may ask beyond the rules, honoured for the root user alone.
struct ImportGrants {
  bool restore_root = false;  // "restoreRoot": root's own row and links as the backup holds them
  bool foreign = false;       // "foreign": a package this deployment did not sign
};

}  // namespace backup::logic
