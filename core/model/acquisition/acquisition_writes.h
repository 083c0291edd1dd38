// The model writes of the in-process data acquisition: creation and deletion of a model
// with its tables and links, without change log or relate messages.
#pragma once

#include <string>

#include "core/model/logic_impl.h"
#include "lib/context/context.h"
#include "lib/json/json.h"

namespace model::logic {

class AcquisitionWrites {
 public:
  AcquisitionWrites(const Settings& settings, const Deps& deps);

  // See the members of the same names of TableSchema.
  void AcquisitionCreate(const ctx::Context& c, const std::string& project, json::object doc);
  void AcquisitionDelete(const ctx::Context& c, const std::string& project, const std::string& id);

 private:
  const Settings& settings_;
  const Deps& deps_;
};

}  // namespace model::logic
