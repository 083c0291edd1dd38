// The HTTP side of in-site messages. The list and one-message reads run for an empty user
// when the token is missing or refused; every other route needs a valid token, and the
// changes of the message row (PATCH, PUT) an administrator or the service's own identity.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/message/logic_impl.h"
#include "lib/http/handlers.h"

namespace auth {
class Auther;
}

namespace message::handler {

// Whether the user may change message rows of the project: the root user, an
// administrator or an application user. Read failures throw.
using ChangeCheck = std::function<bool(const ctx::Context&, const std::string& project, const std::string& user_id)>;

class Message {
 public:
  Message(std::shared_ptr<const logic::Message> messages, std::shared_ptr<const auth::Auther> tokens,
          ChangeCheck may_change);

  void Create(http::Context& c) const;
  void Delete(http::Context& c) const;
  void Update(http::Context& c) const;
  void Replace(http::Context& c) const;
  void Get(http::Context& c) const;
  void Query(http::Context& c) const;
  void Restore(http::Context& c) const;
  void Read(http::Context& c) const;
  void ReadBatch(http::Context& c) const;
  void ReadQuery(http::Context& c) const;

 private:
  // The token's user: a missing or refused token is 401.
  std::string Caller(const http::Context& c) const;
  // The token's user, or empty when there is no valid token.
  std::string CallerOrNone(const http::Context& c) const;
  // The caller may change message rows, or 401.
  void RequireChanger(const http::Context& c, const std::string& project) const;

  std::shared_ptr<const logic::Message> messages_;
  std::shared_ptr<const auth::Auther> tokens_;
  ChangeCheck may_change_;
};

}  // namespace message::handler
