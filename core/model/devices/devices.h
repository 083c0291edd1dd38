// The reads of device models: the driver lookups, the data points and commands of a
// model, and the statistics of its assets. They read the models through the model
// logic's face, as a user may see them.
#pragma once

#include <string>
#include <vector>

#include "core/model/logic_impl.h"
#include "lib/context/context.h"
#include "lib/json/json.h"

namespace model::logic {

class Devices {
 public:
  explicit Devices(const TableSchema& models);

  // --- driver lookups ---
  json::array QueryDeviceByDriverAndGroupId(const ctx::Context& c, const std::string& project,
                                            const std::string& user_id, const std::string& driver,
                                            const std::string& group) const;
  json::array QueryTableDeviceByDriverAndGroupId(const ctx::Context& c, const std::string& project,
                                                 const std::string& user_id, const std::string& driver,
                                                 const std::string& group) const;
  json::object FindDevice(const ctx::Context& c, const std::string& project, const std::string& user_id,
                          const std::string& driver, const std::string& group, const std::string& table,
                          const std::string& id) const;
  json::array QueryEmulator(const ctx::Context& c, const std::string& project, const std::string& user_id) const;

  // --- data points and commands ---
  Tags FindTagByID(const ctx::Context& c, const std::string& project, const std::string& id) const;
  json::array FindCommandsByID(const ctx::Context& c, const std::string& project, const std::string& id) const;
  json::object FindCommandsByIDs(const ctx::Context& c, const std::string& project,
                                 const std::vector<std::string>& ids) const;

  // --- statistics ---
  Stats StatsNodeUnderModel(const ctx::Context& c, const std::string& project, const std::string& user_id) const;
  json::array StatsQuery(const ctx::Context& c, const std::string& project, const std::string& user_id,
                         const json::object& params) const;

 private:
  const TableSchema& models_;
};

}  // namespace model::logic
