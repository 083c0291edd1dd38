// The HTTP side of the settings document. The routes make their own token test (their paths pass
// the frame's token check): a refused token is 400 / frame::codes::kUnclassified, a GET of the
// document without a token answers {}; the writes take an administrator.
#pragma once

#include <memory>

#include "core/setting/access.h"
#include "core/setting/logic_impl.h"
#include "lib/http/handlers.h"

namespace auth {
class Auther;
}

namespace setting::handler {

class Setting {
 public:
  Setting(std::shared_ptr<const logic::Document> reads, std::shared_ptr<const logic::Writes> writes,
          std::shared_ptr<const logic::Access> access, std::shared_ptr<const auth::Auther> tokens);

  void Create(http::Context& c) const;    // PUT "/setting"
  void Update(http::Context& c) const;    // PATCH "/setting"
  void Query(http::Context& c) const;     // GET "/setting"
  void QuerySafe(http::Context& c) const;  // GET "/setting/part", no token

 private:
  // The caller's user id; a missing or refused token is 400 / frame::codes::kUnclassified.
  std::string CallerOf(const http::Context& c) const;
  // The administrator a write needs; anyone else is 401.
  void RequireAdministrator(const http::Context& c, const std::string& project) const;

  std::shared_ptr<const logic::Document> reads_;
  std::shared_ptr<const logic::Writes> writes_;
  std::shared_ptr<const logic::Access> access_;
  std::shared_ptr<const auth::Auther> tokens_;
};

}  // namespace setting::handler
