// The routes of system variables. Caller kinds: the two reads public; POST, PATCH, PUT
// and DELETE an administrator (the handler checks it).
#include "core/system_variable/module.h"

namespace system_variable {

const app::RouteTable<handler::SystemVariable>& Routes() {
  static const app::RouteTable<handler::SystemVariable> table = {
      {"GET", "/systemVariable", &handler::SystemVariable::Query},
      {"GET", "/systemVariable/:id", &handler::SystemVariable::Get},
      {"POST", "/systemVariable", &handler::SystemVariable::Create},
      {"PATCH", "/systemVariable/:id", &handler::SystemVariable::Update},
      {"PUT", "/systemVariable/:id", &handler::SystemVariable::Replace},
      {"DELETE", "/systemVariable/:id", &handler::SystemVariable::Delete},
  };
  return table;
}

}  // namespace system_variable
