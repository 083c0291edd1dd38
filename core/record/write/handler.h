// The HTTP side of the record writes: request to record logic call to answer.
#pragma once

#include <memory>

#include "core/record/write/logic.h"
#include "lib/http/context.h"

namespace auth {
class Auther;
}

namespace record::write::handler {

class TableData {
 public:
  TableData(std::shared_ptr<const logic::Records> records, std::shared_ptr<const auth::Auther> tokens);

  // POST ":table/d": a body without "id" gets a new object id; {"InsertedID"}.
  void Create(http::Context& c) const;
  // PATCH ":table/d/*id": "/many" and "/change/..." are the batch update and the id change
  // (not served yet: 404); any other value names the record to update; {"status": "OK"}.
  void Patch(http::Context& c) const;

 private:
  logic::InputParam InputOf(http::Context& c) const;

  std::shared_ptr<const logic::Records> records_;
  std::shared_ptr<const auth::Auther> tokens_;
};

}  // namespace record::write::handler
