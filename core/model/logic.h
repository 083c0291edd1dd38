// The model writes other domains run: the deletion of a model, as the cascading catalog
// deletion runs it, and the model writes of the in-process data acquisition. The model
// module offers them over its logic (core/model/logic_impl.h, which only the model domain
// includes); the answered form of model documents is face/model_document.h.
#pragma once

#include <string>

#include "core/model/face/caller.h"
#include "lib/context/context.h"
#include "lib/json/json.h"

namespace model::logic {

class ModelWrites {
 public:
  virtual ~ModelWrites() = default;
  // Deletes the model with its links, relations, per-asset rows, dashboards and role
  // entries (a caller who may not change the model is refused with 401), with its change
  // log unless the request type is "service".
  // Codes: errors::codes::kNotFound (no such model), frame::codes::kDashboardsUnread (its read),
  // errors::codes::kWriteFailed (a dashboard, the links' transaction, a department record's grant
  // or a role entry not removed; the role's refusal, such as role::codes::kRootRoleChange, is its
  // cause, and the model is gone by then).
  virtual void Delete(const ctx::Context& c, const std::string& project, const Caller& caller,
                      const std::string& id) = 0;
  // Creates the model as the data acquisition's Post "table" does: the root user as
  // creator, the id checked like every model id, the record table, the per-asset table
  // (with a feature list) and the model collection migrated, then the row with its
  // dashboard links and relations in one transaction. No log, message or cache follows.
  // Codes: codes::kBlankID, codes::kBadID, codes::kTakenID (the id); codes::kRecordTableMigration,
  // codes::kAssetTableMigration, codes::kModelTableMigration, codes::kRowLayoutFailed;
  // errors::codes::kWriteFailed (the transaction; for a dashboard link without an id its cause is
  // user::codes::kBlankDeptID).
  virtual void AcquisitionCreate(const ctx::Context& c, const std::string& project, json::object doc) = 0;
  // Deletes the model as the data acquisition's Delete "table" does: row, links,
  // relations, per-asset rows, its dashboards with every reference to them, then its role
  // entries; its record table and archive copy stay. Every instance forgets the model.
  // Codes: errors::codes::kNotFound (no such model), frame::codes::kDashboardsUnread (its read),
  // errors::codes::kWriteFailed (the transaction, a linked dashboard gone meanwhile among its
  // causes; or the role entries, as for Delete).
  virtual void AcquisitionDelete(const ctx::Context& c, const std::string& project, const std::string& id) = 0;
};

}  // namespace model::logic
