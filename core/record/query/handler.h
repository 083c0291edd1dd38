// The HTTP side of the record reads: request to record read to answer.
#pragma once

#include <memory>
#include <string>

#include "core/record/query/logic.h"
#include "lib/http/handlers.h"

namespace auth {
class Auther;
}

namespace record::query::handler {

class TableData {
 public:
  TableData(std::shared_ptr<const logic::Records> records, std::shared_ptr<const auth::Auther> tokens);

  // GET ":table/d": the records, the total in the header "Count".
  void Query(http::Context& c) const;
  // GET ":table/d/:id": the record, or an empty document.
  void Get(http::Context& c) const;

 private:
  std::shared_ptr<const logic::Records> records_;
  std::shared_ptr<const auth::Auther> tokens_;
};

// The path's model id unescaped as a query component ("a+b" is "a b"); a malformed escape
// is 400 "url解码表表名失败:%s".
std::string TableOf(const http::Context& c);

}  // namespace record::query::handler
