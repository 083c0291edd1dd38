// The HTTP side of sites: the two reads take no token; the writes take an administrator's
// token (or the service's own identity).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/site/logic_impl.h"
#include "lib/http/handlers.h"

namespace auth {
class Auther;
}

namespace site::handler {

// Whether the user may write the project's sites. Read failures throw.
using WriteCheck = std::function<bool(const ctx::Context&, const std::string& project, const std::string& user_id)>;

class Site {
 public:
  Site(std::shared_ptr<const logic::Site> sites, std::shared_ptr<const auth::Auther> tokens, WriteCheck may_write);

  void Query(http::Context& c) const;
  void Get(http::Context& c) const;
  void Create(http::Context& c) const;
  void Update(http::Context& c) const;
  void Replace(http::Context& c) const;
  void Delete(http::Context& c) const;

 private:
  // A missing or refused token, or a caller who may not write: 401.
  void RequireWriter(const http::Context& c, const std::string& project) const;

  std::shared_ptr<const logic::Site> sites_;
  std::shared_ptr<const auth::Auther> tokens_;
  WriteCheck may_write_;
};

}  // namespace site::handler
