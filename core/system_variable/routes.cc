// The routes of system variables. Caller kinds: the reads and the templates public; POST, PATCH, PUT
// and DELETE an administrator (the handler checks it).
#include "core/system_variable/module.h"

namespace system_variable {

// Pairs each HTTP verb and path with a handler method and its access kind; AddRoutes of the module
// binds the table to the handler object. The workbook paths have more segments than
// "/systemVariable/:id", so "import" is not taken for an id.
const frame::RouteTable<handler::SystemVariable>& Routes() {
  using enum frame::Access;
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const frame::RouteTable<handler::SystemVariable> table = {
      {"GET", "/systemVariable", &handler::SystemVariable::Query, kPublic},
      {"GET", "/systemVariable/:id", &handler::SystemVariable::Get, kPublic},
      {"POST", "/systemVariable", &handler::SystemVariable::Create, kAdmin},
      {"PATCH", "/systemVariable/:id", &handler::SystemVariable::Update, kAdmin},
      {"PUT", "/systemVariable/:id", &handler::SystemVariable::Replace, kAdmin},
      {"DELETE", "/systemVariable/:id", &handler::SystemVariable::Delete, kAdmin},
      {"POST", "/systemVariable/import/excel/:notSkip", &handler::SystemVariable::ImportExcel, kAdmin},
      {"POST", "/systemVariable/update/excel", &handler::SystemVariable::UpdateExcel, kAdmin},
      {"GET", "/systemVariable/import/excel/template", &handler::SystemVariable::ImportTemplate, kPublic},
      {"GET", "/systemVariable/update/excel/template", &handler::SystemVariable::UpdateTemplate, kPublic},
  };
  return table;
}

// Reads ask for a user here, while the HTTP reads are public. kAdmin is not the whole rule for the
// writes: WriterOf in the provider also accepts the root user and the service's application users.
const router::GrpcMethods& Methods() {
  using enum frame::Access;
  static const router::GrpcMethods table = {"core.SystemVariableService",
                                            {
                                                {"Query", kUser},
                                                {"Get", kUser},
                                                {"Delete", kAdmin},
                                                {"Update", kAdmin},
                                                {"Replace", kAdmin},
                                                {"Create", kAdmin},
                                            }};
  return table;
}

}  // namespace system_variable
