// The model writes the fronts call: create, partial update and replace, the last two after
// the check of who may write (logic_create.cc, logic_update.cc, logic_replace.cc hold
// their flows).
#pragma once

#include <string>

#include "core/model/logic_impl.h"
#include "lib/context/context.h"
#include "lib/json/json.h"

namespace model::logic {

class ModelReads;

class Writes {
 public:
  Writes(const Settings& settings, const Deps& deps, const ModelReads& reads);

  // See the members of the same names of TableSchema.
  json::object Create(const ctx::Context& c, const std::string& project, const Caller& caller, json::object doc);
  void Update(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
              json::object doc);
  void Replace(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
               json::object doc);
  void CheckWriter(const ctx::Context& c, const std::string& project, const Caller& caller,
                   const std::string& id) const;

 private:
  const Settings& settings_;
  const Deps& deps_;
  const ModelReads& reads_;
};

}  // namespace model::logic
