/*
 * Answers the acquisition's system-variable reads by handing them to the domain's logic. The
 * string views are copied into strings for those calls, and a query passes on only the documents
 * of the page it gets back.
 */
#include "core/acquisition/system_variables.h"

#include "core/system_variable/logic.h"

namespace acquisition::logic {

namespace {

class DomainSystemVariables : public SystemVariables {
 public:
  explicit DomainSystemVariables(std::shared_ptr<const system_variable::logic::SystemVariables> v)
      : variables_(std::move(v)) {}
  json::object Get(const ctx::Context& c, std::string_view project, std::string_view id) const override {
    return variables_->Get(c, std::string(project), std::string(id));
  }
  std::vector<json::object> Query(const ctx::Context& c, std::string_view project,
                                  db::QueryOption query) const override {
    return variables_->Query(c, std::string(project), std::move(query)).docs;
  }

 private:
  // Both reads dereference it, so it must not be null.
  std::shared_ptr<const system_variable::logic::SystemVariables> variables_;
};

}  // namespace

std::shared_ptr<SystemVariables> NewSystemVariables(std::shared_ptr<const system_variable::logic::SystemVariables> v) {
  return std::make_shared<DomainSystemVariables>(std::move(v));
}

}  // namespace acquisition::logic
