// The department links of record writes: the records a department record grants, the
// departments an ordinary record names, and the users' department links.
#pragma once

#include <string>

#include "core/record/write/deps.h"
#include "lib/context/context.h"
#include "lib/json/json.h"

namespace record::write::logic {

class Models;

class Departments {
 public:
  Departments(const Deps& deps, const Models& models) : deps_(deps), models_(models) {}

  // The department links of a new record, and of a new department (logic_departments.cc).
  void DepartmentLinksOnCreate(const ctx::Context& c, const InputParam& in, const std::string& id,
                               const json::object& model, const json::object& doc) const;
  void NewDepartment(const ctx::Context& c, const InputParam& in, const std::string& dept_id,
                     const json::object& doc) const;
  // The department links of a changed record, and of a changed department.
  // With `whole` (a replace) a department field or setting the document leaves out
  // counts as emptied.
  void DepartmentLinksOnUpdate(const ctx::Context& c, const InputParam& in, const json::object& model,
                               const json::object& doc, const json::object& old, bool whole = false) const;
  void DepartmentUpdate(const ctx::Context& c, const InputParam& in, const json::object& doc, const json::object& old,
                        bool replace = false) const;
  // Adds the department to (or takes it from) the department field of the model's records
  // under the filter that relate to the department's model, in one transaction.
  void ApplyDepartment(const ctx::Context& c, const InputParam& in, const std::string& model_id, json::object filter,
                       const std::string& dept_id, bool add) const;
  void UserDeptsChanged(const std::string& project) const;
  void RebuildLoginContext(const ctx::Context& c, const InputParam& in) const;
  // The department references a deleted record or department leaves behind.
  void DepartmentLinksOnDelete(const ctx::Context& c, const InputParam& in, const json::object& model,
                               const json::object& record) const;

 private:
  const Deps& deps_;
  const Models& models_;
};

}  // namespace record::write::logic
