// The HTTP side of models: each route reads the request, calls one model logic operation
// and writes its answer. The handler keeps no state of its own and is shared by every
// request thread.
#pragma once

#include <memory>

#include "core/model/logic_impl.h"
#include "lib/http/handlers.h"

namespace auth {
class Auther;
}

namespace model::handler {

class TableSchema {
 public:
  TableSchema(std::shared_ptr<logic::TableSchema> models, std::shared_ptr<const auth::Auther> tokens);

  // --- routes with the caller's token ---
  void Query(http::Context& c) const;
  void Get(http::Context& c) const;
  void Create(http::Context& c) const;
  void Replace(http::Context& c) const;
  // PATCH "*id": a path holding "change/" gives the model a new id, any other updates it.
  void GetHandler(http::Context& c) const;
  void Delete(http::Context& c) const;
  void StatsNodeUnderModel(http::Context& c) const;
  void StatsQuery(http::Context& c) const;

  // --- reads without a token ---
  void FindTagByID(http::Context& c) const;
  void FindCommandsByID(http::Context& c) const;
  void FindCommandsByIDs(http::Context& c) const;
  void GetChildTable(http::Context& c) const;
  void GetParentTable(http::Context& c) const;
  void GetTableRelations(http::Context& c) const;
  void GetTableRelationsBatch(http::Context& c) const;
  void GetDeptMappingBatch(http::Context& c) const;

 private:
  void Update(http::Context& c) const;
  void Change(http::Context& c) const;
  std::string UserOf(const http::Context& c) const;
  logic::Caller CallerOf(const http::Context& c) const;

  std::shared_ptr<logic::TableSchema> models_;
  std::shared_ptr<const auth::Auther> tokens_;
};

}  // namespace model::handler
