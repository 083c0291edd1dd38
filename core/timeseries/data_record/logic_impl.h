// The operations of data-analysis records with their visibility: other users see a record
// when its "permissionType" is "public", its creator always, the root user and
// administrators every record but other users' "self" ones. Changes and deletes are for
// those who see a record and are its creator, the root user or an administrator.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/timeseries/data_record/store.h"
#include "lib/json/json.h"

namespace role::store {
class AdminCheck;
}

namespace timeseries::data_record::logic {

struct Page {
  int64_t count = 0;  // all matches when the option sets "withCount", else 0
  std::vector<json::object> docs;
};

class DataRecord {
 public:
  // `admins`: the role store's administrator check.
  DataRecord(std::shared_ptr<const store::DataRecord> store, std::shared_ptr<const role::store::AdminCheck> admins,
             std::string root);

  // Fills the document's id when it has none; a document without creator gets the user.
  void Create(const ctx::Context& c, const std::string& project, const std::string& user_id, json::object& doc) const;
  // An id no record has is errors::codes::kNotFound; a record the user may not change is 401.
  void Update(const ctx::Context& c, const std::string& project, const std::string& user_id, const std::string& id,
              json::object doc) const;
  // As Update, writing the whole record and keeping its creation time and creator.
  void Replace(const ctx::Context& c, const std::string& project, const std::string& user_id, const std::string& id,
               json::object doc) const;
  // {} for a record the user may not see.
  json::object Get(const ctx::Context& c, const std::string& project, const std::string& user_id,
                   const std::string& id) const;
  Page Query(const ctx::Context& c, const std::string& project, const std::string& user_id,
             db::QueryOption option) const;
  void Delete(const ctx::Context& c, const std::string& project, const std::string& user_id,
              const std::string& id) const;

 private:
  bool Unrestricted(const ctx::Context& c, const std::string& project, const std::string& user_id) const;
  // The stored record the user may change: errors::codes::kNotFound when none is stored, 401 when
  // the user may not change it.
  entity::Row Changeable(const ctx::Context& c, const std::string& project, const std::string& user_id,
                         const std::string& id) const;
  // The name check of a write, its type falling back to `stored_type`; field "name".
  void CheckName(const ctx::Context& c, const std::string& project, const std::string& id, json::object& doc,
                 const std::string& stored_type) const;
  std::vector<std::string> IdsOf(const ctx::Context& c, const std::string& project, json::object filter) const;

  std::shared_ptr<const store::DataRecord> store_;
  std::shared_ptr<const role::store::AdminCheck> admins_;
  std::string root_;
  // The name check and the write run as one step in this process, so two writes of one
  // name at once cannot both pass.
  mutable std::mutex names_;
};

}  // namespace timeseries::data_record::logic
