#include "core/app/stores/record_departments.h"

namespace app {

std::shared_ptr<frame::Module> NewRecordDepartmentsModule(frame::Graph& graph) {
  graph.Offer<dept::logic::RecordDepartments>(NewRecordDepartments(graph.db));
  return std::make_shared<frame::Module>();
}

}  // namespace app
