#include "core/app/stores/record_departments.h"

namespace app {

std::shared_ptr<Module> NewRecordDepartmentsModule(Graph& graph) {
  graph.Offer<dept::logic::RecordDepartments>(NewRecordDepartments(graph.db));
  return std::make_shared<Module>();
}

}  // namespace app
