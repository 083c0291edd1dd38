// The HTTP side of departments: request to department logic call to answer.
#pragma once

#include <memory>

#include "core/dept/logic_impl.h"
#include "lib/http/handlers.h"

namespace auth {
class Auther;
}

namespace dept::handler {

class Dept {
 public:
  Dept(std::shared_ptr<logic::Depts> depts, std::shared_ptr<const auth::Auther> tokens);

  void Query(http::Context& c) const;
  void Get(http::Context& c) const;
  void Create(http::Context& c) const;
  // PATCH "*id": "change/" in the path gives the department a new id, else a partial update.
  void UpdateOrChange(http::Context& c) const;
  void Replace(http::Context& c) const;
  void Delete(http::Context& c) const;
  void RecursionFindDept(http::Context& c) const;

 private:
  logic::Caller CallerOf(const http::Context& c) const;

  std::shared_ptr<logic::Depts> depts_;
  std::shared_ptr<const auth::Auther> tokens_;
};

}  // namespace dept::handler
