// The HTTP side of one configuration collection: the six routes of its description. The
// writes take an administrator's token (or the service's own identity); the reads take
// none, or any valid token where the description says every route does.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/collection/logic_impl.h"
#include "lib/http/handlers.h"

namespace auth {
class Auther;
}

namespace collection::handler {

// Whether the user may write configuration records of the project. Read failures throw.
using WriteCheck = std::function<bool(const ctx::Context&, const std::string& project, const std::string& user_id)>;

class Collection {
 public:
  Collection(std::shared_ptr<const logic::Collection> records, std::shared_ptr<const auth::Auther> tokens,
             WriteCheck may_write);

  void Create(http::Context& c) const;
  void Delete(http::Context& c) const;
  void Update(http::Context& c) const;
  void Replace(http::Context& c) const;
  void Get(http::Context& c) const;
  void Query(http::Context& c) const;

 private:
  // A missing or refused token, or a caller who may not write: 401.
  void RequireWriter(const http::Context& c, const std::string& project) const;
  // A valid token where the description asks for one on reads.
  void RequireReader(const http::Context& c) const;
  json::object Body(http::Context& c, bool patch) const;

  std::shared_ptr<const logic::Collection> records_;
  std::shared_ptr<const auth::Auther> tokens_;
  WriteCheck may_write_;
};

}  // namespace collection::handler
