// The operations of data-analysis records (logic.h) over their store, with the name check
// of a write run as one step in this process.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/timeseries/data_record/logic.h"
#include "core/timeseries/data_record/store.h"
#include "lib/json/json.h"

namespace timeseries::data_record::logic {

class DataRecord : public Records {
 public:
  DataRecord(std::shared_ptr<const store::DataRecord> store, std::shared_ptr<db::Client> db, std::string root);

  // Fills the document's id when it has none; a document without creator gets the user. An
  // id no record has is 100030002 to a change; a record the user may not change is 401; a
  // replace keeps the creation time and creator; a read of a record the user may not see is {}.
  std::string Create(const ctx::Context& c, const std::string& project, const std::string& user_id,
                     json::object doc) const override;
  void Update(const ctx::Context& c, const std::string& project, const std::string& user_id, const std::string& id,
              json::object doc) const override;
  void Replace(const ctx::Context& c, const std::string& project, const std::string& user_id, const std::string& id,
               json::object doc) const override;
  json::object Get(const ctx::Context& c, const std::string& project, const std::string& user_id,
                   const std::string& id) const override;
  Page Query(const ctx::Context& c, const std::string& project, const std::string& user_id,
             db::QueryOption option) const override;
  void Delete(const ctx::Context& c, const std::string& project, const std::string& user_id,
              const std::string& id) const override;

 private:
  bool Unrestricted(const ctx::Context& c, const std::string& project, const std::string& user_id) const;
  // The stored record the user may change: 100030002 when none is stored, 401 when the
  // user may not change it.
  entity::Row Changeable(const ctx::Context& c, const std::string& project, const std::string& user_id,
                         const std::string& id) const;
  // The name check of a write, its type falling back to `stored_type`; field "name".
  void CheckName(const ctx::Context& c, const std::string& project, const std::string& id, json::object& doc,
                 const std::string& stored_type) const;
  std::vector<std::string> IdsOf(const ctx::Context& c, const std::string& project, json::object filter) const;

  std::shared_ptr<const store::DataRecord> store_;
  std::shared_ptr<db::Client> db_;
  std::string root_;
  // The name check and the write run as one step in this process, so two writes of one
  // name at once cannot both pass.
  mutable std::mutex names_;
};

}  // namespace timeseries::data_record::logic
