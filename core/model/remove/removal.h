// The id change and the deletion of a model, with everything that names it by id.
#pragma once

#include <string>

#include "core/model/logic_impl.h"
#include "lib/context/context.h"
#include "lib/json/json.h"

namespace model::logic {

class Writes;

class Removal {
 public:
  Removal(const Settings& settings, const Deps& deps, const Writes& writes);

  // See the members of the same names of TableSchema; a deletion asks the writes who may.
  void Change(const ctx::Context& c, const std::string& project, const std::string& id, const json::object& doc);
  void Delete(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id);

 private:
  const Settings& settings_;
  const Deps& deps_;
  const Writes& writes_;
};

}  // namespace model::logic
